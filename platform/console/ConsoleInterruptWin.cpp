#include "ConsoleInterrupt.h"

#include "ByteSource.h"
#include "ConsoleSignals.h"

#include <atomic>
#include <csignal>
#include <stdexcept>

#include <fcntl.h>
#include <io.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// Windows tells a console program of Ctrl-C, Ctrl-Break and a closing console window through
// a handler that the system calls on a thread of its own (no signal context), so the handler
// may queue the Qt signal itself. The cancel for the reads is the same one-byte pipe as on
// Linux, which ByteSource looks into.

namespace {

int PipeRead = -1;
int PipeWrite = -1;
std::atomic<TConsoleInterrupt*> Instance{nullptr};

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    // Asked twice: the orderly stop did not come quickly enough; the default handler ends
    // the process.
    const int sig = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
    if (!consolesignals::Note(sig))
        return FALSE;
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] const auto written = ::_write(PipeWrite, &byte, 1);
    if (TConsoleInterrupt* self = Instance.load())
        QMetaObject::invokeMethod(self, &TConsoleInterrupt::Interrupted, Qt::QueuedConnection);
    return TRUE;
}

} // namespace

TConsoleInterrupt::TConsoleInterrupt(QObject* parent) : QObject(parent)
{
    int fds[2];
    if (::_pipe(fds, 64, _O_BINARY | _O_NOINHERIT) != 0)
        throw std::runtime_error("Could not create the pipe for Ctrl-C handling.");
    PipeRead = fds[0];
    PipeWrite = fds[1];
    consolesignals::Reset();
    Instance = this;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    SetReadCancelFd(PipeRead);
}

TConsoleInterrupt::~TConsoleInterrupt()
{
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    Instance = nullptr;
    SetReadCancelFd(-1);
    ::_close(PipeRead);
    ::_close(PipeWrite);
    PipeRead = PipeWrite = -1;
}

void TConsoleInterrupt::ReadPipe()
{
    emit Interrupted();
}
