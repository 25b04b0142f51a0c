#pragma once

#include "Exception.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A failure to open or read an input. The text is the command line's ("Could not open x.syx
// (No such file or directory)"); a caller with texts of its own words it from Kind and
// Reason.
class EByteSourceError : public Exception
{
public:
    enum class TKind
    {
        Open,
        Read,
        NotRegular
    };
    EByteSourceError(TKind kind, std::string text, std::string reason)
        : Exception(std::move(text)), Kind(kind), Reason(std::move(reason))
    {}
    // "Could not open x.syx (reason)".
    [[nodiscard]] static EByteSourceError CannotOpen(const std::string& name,
                                                     const std::string& reason);
    // "Error while reading x.syx from disk. (reason)"; for standard input "Error while
    // reading standard input. (reason)".
    [[nodiscard]] static EByteSourceError CannotRead(const std::string& displayName,
                                                     const std::string& reason);
    TKind Kind;
    std::string Reason;
};

// The text of a failure, with the operating system's reason in brackets when it gave one.
[[nodiscard]] std::string WithReason(std::string text, const std::string& reason);

// A read, or a write that would have to wait, given up because the program was asked to
// stop (Ctrl-C, SIGTERM).
class EReadCancelled : public Exception
{
public:
    EReadCancelled() : Exception("Interrupted.") {}
};

// Every later read, and a read waiting now, ends with EReadCancelled once fd is readable.
// The console's interrupt hands over the pipe its signal handler writes; -1 removes it.
void SetReadCancelFd(int fd) noexcept;
// The descriptor given last, or -1.
[[nodiscard]] int ReadCancelFd() noexcept;

// One named input read in blocks: "-" is standard input. A FIFO or a device is waited on
// without blocking the thread (also while a FIFO has no writer yet), so a cancel is heard
// at once; a regular file is read straight and the cancel looked at between blocks.
class TByteSource
{
public:
    explicit TByteSource(const std::string& name);
    ~TByteSource();
    TByteSource(const TByteSource&) = delete;
    TByteSource& operator=(const TByteSource&) = delete;

    // Up to count bytes into buffer; 0 only at the end of the input.
    [[nodiscard]] std::size_t Read(void* buffer, std::size_t count);

    // "standard input" for "-", else the name as given.
    [[nodiscard]] const std::string& DisplayName() const noexcept { return display_; }
    [[nodiscard]] bool IsRegularFile() const noexcept { return regular_; }
    // The size of a regular file when it was opened; -1 for anything else.
    [[nodiscard]] std::int64_t Size() const noexcept { return size_; }

private:
    [[noreturn]] void ReadFailed(int error) const;
    // Each platform's own close of a descriptor.
    static void CloseDescriptor(int fd) noexcept;
    // Waits until the input can be read or cancel is asked; true when it can.
    void AwaitReadable() const;

    std::string display_;
    int fd_ = -1;
    bool owned_ = false;
    bool regular_ = false;
    std::int64_t size_ = -1;
};

// Opens a FIFO or a device for writing in place (a file written beside it and renamed would
// put a plain file where the node stood). Waits for a FIFO's reader without blocking the
// thread, so a cancel ends the wait (EReadCancelled). Answers the descriptor, in blocking
// mode; throws EByteSourceError when it cannot be opened.
[[nodiscard]] int OpenInPlaceForWriting(const std::string& name);

// Writes all count bytes to fd (in blocking mode). Where a write can wait for a reader (a
// pipe, a FIFO, a terminal), the wait is in poll, so a cancel ends it (EReadCancelled); while
// the reader keeps up, the bytes go out even after a cancel, so what was captured still
// reaches it. Answers 0, or the errno of a failed write.
[[nodiscard]] int WriteAll(int fd, const void* data, std::size_t count);
