#include "ConsoleInterrupt.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace {

int PipeRead = -1;
int PipeWrite = -1;
std::atomic<int> Pending{0};
struct sigaction OldInt
{};
struct sigaction OldTerm
{};

extern "C" void OnSignal(int sig)
{
    const int saved = errno;
    if (Pending.fetch_add(1) > 0) {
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
    Pending = 0;
    Notifier_ = new QSocketNotifier(PipeRead, QSocketNotifier::Read, this);
    connect(Notifier_, &QSocketNotifier::activated, this, &TConsoleInterrupt::ReadPipe);

    struct sigaction action
    {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &OldInt);
    ::sigaction(SIGTERM, &action, &OldTerm);
}

TConsoleInterrupt::~TConsoleInterrupt()
{
    ::sigaction(SIGINT, &OldInt, nullptr);
    ::sigaction(SIGTERM, &OldTerm, nullptr);
    delete Notifier_;
    ::close(PipeRead);
    ::close(PipeWrite);
    PipeRead = PipeWrite = -1;
}

void TConsoleInterrupt::ReadPipe()
{
    unsigned char byte = 0;
    while (::read(PipeRead, &byte, 1) == 1)
        Signal_ = byte;
    Interrupted_ = true;
    emit Interrupted();
}
