#include "ByteSource.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool CancelAsked() noexcept
{
    const int fd = ReadCancelFd();
    if (fd < 0)
        return false;
    pollfd probe{fd, POLLIN, 0};
    return ::poll(&probe, 1, 0) > 0 && (probe.revents & POLLIN) != 0;
}

} // namespace

TByteSource::TByteSource(const std::string& name)
    : display_(name == "-" ? std::string("standard input") : name)
{
    if (name == "-") {
        fd_ = STDIN_FILENO;
    } else {
        // Not blocked in open() by a FIFO that has no writer yet: the wait happens in poll,
        // where a Ctrl-C can end it.
        fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0)
            throw EByteSourceError::CannotOpen(name, std::strerror(errno));
        owned_ = true;
    }
    struct stat info
    {};
    if (::fstat(fd_, &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            ::close(fd_);
            fd_ = -1;
            throw EByteSourceError::CannotOpen(name, "it is a folder");
        }
        regular_ = S_ISREG(info.st_mode);
        if (regular_)
            size_ = static_cast<std::int64_t>(info.st_size);
    }
}

void TByteSource::CloseDescriptor(int fd) noexcept
{
    (void)::close(fd);
}

void TByteSource::AwaitReadable() const
{
    for (;;) {
        const int cancel = ReadCancelFd();
        pollfd fds[2] = {{fd_, POLLIN, 0}, {cancel, POLLIN, 0}};
        const int ready = ::poll(fds, cancel >= 0 ? 2 : 1, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue; // the cancel pipe tells whether it was a stop
            ReadFailed(errno);
        }
        if (cancel >= 0 && (fds[1].revents & POLLIN) != 0)
            throw EReadCancelled();
        // POLLHUP: a writer came and went; what it left is read, then the end.
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0)
            return;
    }
}

std::size_t TByteSource::Read(void* buffer, std::size_t count)
{
    if (count == 0)
        return 0;
    for (;;) {
        if (CancelAsked())
            throw EReadCancelled();
        // A FIFO read without data waiting answers 0 while no writer has come yet, which is
        // not the end: only poll tells the two apart.
        if (!regular_)
            AwaitReadable();
        const ssize_t got = ::read(fd_, buffer, count);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            continue;
        ReadFailed(errno);
    }
}

int OpenInPlaceForWriting(const std::string& name)
{
    for (;;) {
        const int fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0) {
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags >= 0)
                (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
            return fd;
        }
        // ENXIO: a FIFO that no one reads yet.
        if (errno != ENXIO && errno != EINTR)
            throw EByteSourceError::CannotOpen(name, std::strerror(errno));
        const int cancel = ReadCancelFd();
        pollfd probe{cancel, POLLIN, 0};
        if (cancel >= 0 && ::poll(&probe, 1, 20) > 0 && (probe.revents & POLLIN) != 0)
            throw EReadCancelled();
        if (cancel < 0)
            ::usleep(20000);
    }
}

int WriteAll(int fd, const void* data, std::size_t count)
{
    struct stat info
    {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const auto* bytes = static_cast<const char*>(data);
    while (count > 0) {
        std::size_t piece = count;
        if (!regular) {
            const int cancel = ReadCancelFd();
            pollfd fds[2] = {{fd, POLLOUT, 0}, {cancel, POLLIN, 0}};
            const int ready = ::poll(fds, cancel >= 0 ? 2 : 1, -1);
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            if ((fds[0].revents & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) == 0) {
                if (cancel >= 0 && (fds[1].revents & POLLIN) != 0)
                    throw EReadCancelled();
                continue;
            }
            // A pipe that polls writable has room for PIPE_BUF bytes: no more goes at once,
            // so the write itself does not wait.
            piece = std::min<std::size_t>(count, PIPE_BUF);
        }
        const ssize_t done = ::write(fd, bytes, piece);
        if (done < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return errno;
        }
        bytes += done;
        count -= static_cast<std::size_t>(done);
    }
    return 0;
}
