// What TByteSource says and does alike on every platform; ByteSource.cpp (POSIX) and
// ByteSourceWin.cpp hold only what differs.
#include "ByteSource.h"

#include <atomic>
#include <cstring>

namespace {

// Holds the one cancel descriptor the whole process shares, which the reading and writing loops
// fetch anew on each pass, and builds the exceptions they throw. At -1 those loops skip the cancel
// check.
std::atomic<int> CancelFd{-1};

} // namespace

void SetReadCancelFd(int fd) noexcept
{
    // Pairs with the acquire load below: a thread that sees fd also sees what was set up before
    // this call.
    CancelFd.store(fd, std::memory_order_release);
}

int ReadCancelFd() noexcept
{
    return CancelFd.load(std::memory_order_acquire);
}

std::string WithReason(std::string text, const std::string& reason)
{
    if (!reason.empty())
        text += " (" + reason + ")";
    return text;
}

EByteSourceError EByteSourceError::CannotOpen(const std::string& name, const std::string& reason)
{
    return {TKind::Open, WithReason("Could not open " + name, reason), reason};
}

EByteSourceError EByteSourceError::CannotRead(const std::string& displayName,
                                              const std::string& reason)
{
    // The constructors have already turned "-" into this display name, so it is what marks
    // standard input here.
    const std::string text = displayName == "standard input"
                                 ? std::string("Error while reading standard input.")
                                 : "Error while reading " + displayName + " from disk.";
    return {TKind::Read, WithReason(text, reason), reason};
}

TByteSource::~TByteSource()
{
    // Standard input is never owned and stays open. A constructor that throws does not reach this
    // destructor, so it closes a folder's descriptor itself.
    if (owned_ && fd_ >= 0)
        CloseDescriptor(fd_);
}

void TByteSource::ReadFailed(int error) const
{
    throw EByteSourceError::CannotRead(display_, std::strerror(error));
}
