/*
 * Helpers that query standard error directly, with a fallback width when none is reported.
 */
#include "Terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

bool StderrIsTerminal() noexcept
{
    return ::isatty(STDERR_FILENO) == 1;
}

int StderrColumns() noexcept
{
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}
