#include "Terminal.h"

#include <io.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

bool StderrIsTerminal() noexcept
{
    DWORD mode = 0;
    // _isatty also answers yes for the NUL device; a console has a console mode.
    return ::_isatty(2) != 0 && GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int StderrColumns() noexcept
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info) != 0) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0)
            return columns;
    }
    return 80;
}
