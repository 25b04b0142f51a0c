#include "ConsoleInterrupt.h"

#include "ByteSource.h"
#include "ConsoleSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace {

int PipeRead = -1;
int PipeWrite = -1;
struct sigaction OldInt
{};
struct sigaction OldTerm
{};

extern "C" void OnSignal(int sig)
{
    const int saved = errno;
    if (!consolesignals::Note(sig)) {
        // Asked twice: the orderly stop did not come quickly enough, so stop now.
        ::signal(sig, SIG_DFL);
        ::raise(sig);
    }
    const unsigned char byte = static_cast<unsigned char>(sig);
    [[maybe_unused]] const auto written = ::write(PipeWrite, &byte, 1);
    errno = saved;
}

} // namespace

TConsoleInterrupt::TConsoleInterrupt(QObject* parent) : QObject(parent)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("Could not create the pipe for Ctrl-C handling.");
    PipeRead = fds[0];
    PipeWrite = fds[1];
    consolesignals::Reset();
    notifier_ = new QSocketNotifier(PipeRead, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TConsoleInterrupt::ReadPipe);

    struct sigaction action
    {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART spares the driver libraries' threads an EINTR they may not expect; our own
    // waits outside the event loop do not sleep in a restartable call but poll the pipe.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &OldInt);
    ::sigaction(SIGTERM, &action, &OldTerm);
    // The byte stays in the pipe once written, so every later wait on it ends at once.
    SetReadCancelFd(PipeRead);
}

TConsoleInterrupt::~TConsoleInterrupt()
{
    ::sigaction(SIGINT, &OldInt, nullptr);
    ::sigaction(SIGTERM, &OldTerm, nullptr);
    SetReadCancelFd(-1);
    delete notifier_;
    ::close(PipeRead);
    ::close(PipeWrite);
    PipeRead = PipeWrite = -1;
}

void TConsoleInterrupt::ReadPipe()
{
    // The pipe is left full for the reads that wait on it; the notifier has done its part.
    notifier_->setEnabled(false);
    emit Interrupted();
}
