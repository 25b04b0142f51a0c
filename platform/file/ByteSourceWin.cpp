#include "ByteSource.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// Windows has no poll and no FIFOs of the POSIX kind: a pipe (standard input from another
// program, a named pipe opened by its \\.\pipe\ name) is looked into with PeekNamedPipe
// between short sleeps, so that a cancel is still heard while it waits; a console or a file
// is read straight. Everything is read and written in binary mode: a SysEx file must not
// lose a byte 0D or 1A.

namespace {

HANDLE HandleOf(int fd) noexcept
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

bool IsPipe(int fd) noexcept
{
    return GetFileType(HandleOf(fd)) == FILE_TYPE_PIPE;
}

bool CancelAsked() noexcept
{
    const int fd = ReadCancelFd();
    if (fd < 0)
        return false;
    DWORD waiting = 0;
    return PeekNamedPipe(HandleOf(fd), nullptr, 0, nullptr, &waiting, nullptr) != 0 && waiting > 0;
}

} // namespace

TByteSource::TByteSource(const std::string& name)
    : display_(name == "-" ? std::string("standard input") : name)
{
    if (name == "-") {
        fd_ = 0;
        ::_setmode(fd_, _O_BINARY);
    } else {
        fd_ = ::_open(name.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
        if (fd_ < 0)
            throw EByteSourceError::CannotOpen(name, std::strerror(errno));
        owned_ = true;
    }
    struct _stat64 info
    {};
    if (::_fstat64(fd_, &info) == 0) {
        if ((info.st_mode & _S_IFMT) == _S_IFDIR) {
            ::_close(fd_);
            fd_ = -1;
            throw EByteSourceError::CannotOpen(name, "it is a folder");
        }
        regular_ = (info.st_mode & _S_IFMT) == _S_IFREG;
        if (regular_)
            size_ = static_cast<std::int64_t>(info.st_size);
    }
}

void TByteSource::CloseDescriptor(int fd) noexcept
{
    (void)::_close(fd);
}

void TByteSource::AwaitReadable() const
{
    if (!IsPipe(fd_))
        return;
    for (;;) {
        if (CancelAsked())
            throw EReadCancelled();
        DWORD waiting = 0;
        // A failed peek is the writer gone: the read then answers the end.
        if (PeekNamedPipe(HandleOf(fd_), nullptr, 0, nullptr, &waiting, nullptr) == 0 ||
            waiting > 0)
            return;
        Sleep(10);
    }
}

std::size_t TByteSource::Read(void* buffer, std::size_t count)
{
    if (count == 0)
        return 0;
    if (CancelAsked())
        throw EReadCancelled();
    if (!regular_)
        AwaitReadable();
    const unsigned piece = count > 0x40000000u ? 0x40000000u : static_cast<unsigned>(count);
    const int got = ::_read(fd_, buffer, piece);
    if (got >= 0)
        return static_cast<std::size_t>(got);
    // A pipe whose writer has gone reads as its end, as on Linux.
    if (errno == EPIPE)
        return 0;
    ReadFailed(errno);
}

int OpenInPlaceForWriting(const std::string& name)
{
    const int fd = ::_open(name.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0)
        throw EByteSourceError::CannotOpen(name, std::strerror(errno));
    return fd;
}

int WriteAll(int fd, const void* data, std::size_t count)
{
    // Standard output too carries raw bytes (a .syx written to "-").
    ::_setmode(fd, _O_BINARY);
    const auto* bytes = static_cast<const char*>(data);
    while (count > 0) {
        const unsigned piece = count > 0x10000u ? 0x10000u : static_cast<unsigned>(count);
        const int done = ::_write(fd, bytes, piece);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes += done;
        count -= static_cast<std::size_t>(done);
    }
    return 0;
}
