/*
 * Input is read either whole into memory or line by line through a block buffer, and output goes
 * out by one of two routes. A plain or new file is written through QSaveFile and takes its name
 * only at Commit; standard output, a FIFO or a device gets its bytes from a held buffer, written
 * straight to a descriptor. Whether Save_ is set decides the route in Write, Flush and Commit. A
 * caller must end with Commit, because the destructor discards whatever is still open or held.
 */
#include "CliFiles.h"

#include "ByteSource.h"
#include "CliCommands.h"
#include "Exception.h"
#include "SysExSource.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <unistd.h>

namespace {

// Bytes held for standard output or a FIFO before they are written.
constexpr std::size_t HeldBytes = 1 << 16;

QString QName(const std::string& name)
{
    return QString::fromLocal8Bit(name.data(), static_cast<qsizetype>(name.size()));
}

std::string Reason(const QFileDevice& file)
{
    return file.errorString().toStdString();
}

} // namespace

std::string FileDisplayName(const std::string& name)
{
    return name == "-" ? std::string("standard input") : name;
}

// The size, when known, only reserves memory; the end is found by a read that gives 0 bytes. Each
// read has at least 65536 bytes of room, so the vector runs ahead of the data and is cut back to
// the bytes used at the end.
std::vector<std::uint8_t> ReadWholeFile(const std::string& name, bool* midiFile)
{
    TSysExSource in(name);
    std::vector<std::uint8_t> bytes;
    try {
        if (in.Size() > 0)
            bytes.reserve(static_cast<std::size_t>(in.Size()));
        std::size_t used = 0;
        for (;;) {
            if (bytes.size() - used < (1 << 16))
                bytes.resize(used + (1 << 16));
            const std::size_t got = in.Read(bytes.data() + used, bytes.size() - used);
            if (got == 0)
                break;
            used += got;
        }
        bytes.resize(used);
    } catch (const std::bad_alloc&) {
        throw Exception("Not enough memory to load " + in.DisplayName());
    }
    if (midiFile != nullptr)
        *midiFile = in.IsMidiFile();
    if (const std::string note = in.LeftOutWarning(); !note.empty())
        ReportCliError("warning: " + note);
    return bytes;
}

TLineReader::TLineReader(const std::string& name)
    : Source_(std::make_unique<TByteSource>(name)), Block_(1 << 16)
{}

TLineReader::~TLineReader() = default;

// Appends pieces of blocks to the line until a line feed turns up, so a line may be longer than a
// block. "ab\r\ncd" gives "ab", then "cd", then false; an empty line gives true with empty text,
// and a line feed at the very end adds no further line.
bool TLineReader::Next(std::string& line)
{
    line.clear();
    bool any = false;
    while (!AtEnd_) {
        if (Pos_ == End_) {
            End_ = Source_->Read(Block_.data(), Block_.size());
            Pos_ = 0;
            if (End_ == 0) {
                AtEnd_ = true;
                break;
            }
        }
        any = true;
        const char* begin = Block_.data() + Pos_;
        const auto* newline = static_cast<const char*>(std::memchr(begin, '\n', End_ - Pos_));
        if (newline) {
            line.append(begin, newline);
            Pos_ += static_cast<std::size_t>(newline - begin) + 1;
            // Tested on the gathered line, not on the block, since CR and LF may fall into
            // different blocks.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
        line.append(begin, End_ - Pos_);
        Pos_ = End_;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return any;
}

TOutputFile::TOutputFile(const std::string& name) : Name_(name), ToStdout_(name == "-")
{
    if (ToStdout_) {
        // What stdio holds goes first: from here on the bytes go to the descriptor.
        std::fflush(stdout);
        return;
    }
    if (QFileInfo(QName(name)).isDir())
        throw Exception(WithReason("Could not open " + name, "it is a folder"));
    // A name that does not exist yet goes on to QSaveFile as a plain file does.
    const QFileInfo target(QName(name));
    if (target.exists() && !target.isFile()) {
        // A FIFO or a device: what is written must reach whoever reads it.
        InPlaceFd_ = OpenInPlaceForWriting(name);
        return;
    }
    Save_ = std::make_unique<QSaveFile>(QName(name));
    if (!Save_->open(QIODevice::WriteOnly))
        throw Exception(WithReason("Could not open " + name, Reason(*Save_)));
}

TOutputFile::~TOutputFile()
{
    Discard();
}

void TOutputFile::Write(const void* data, std::size_t count)
{
    if (count == 0)
        return;
    if (Closed_)
        throw Exception("Error while writing to " + Name_ + " (the file is already closed)");
    if (!Save_) {
        // Gathered until 65536 bytes are held, so many short lines do not each cost a system call.
        Held_.append(static_cast<const char*>(data), count);
        if (Held_.size() >= HeldBytes)
            Flush();
        return;
    }
    if (Save_->write(static_cast<const char*>(data), static_cast<qint64>(count)) !=
        static_cast<qint64>(count))
        WriteFailed(Reason(*Save_));
}

void TOutputFile::Flush()
{
    if (Save_ || Held_.empty())
        return;
    const int error = WriteAll(ToStdout_ ? STDOUT_FILENO : InPlaceFd_, Held_.data(), Held_.size());
    // Emptied before the error is thrown, so a later Flush does not send the same bytes again.
    Held_.clear();
    if (error != 0)
        WriteFailed(std::strerror(error));
}

void TOutputFile::Commit()
{
    if (Closed_)
        return;
    if (!Save_) {
        Flush();
        Closed_ = true;
        if (InPlaceFd_ >= 0) {
            const int closed = ::close(InPlaceFd_);
            // Forgotten before the result is judged: if WriteFailed throws, the destructor must
            // not close the same descriptor number a second time.
            InPlaceFd_ = -1;
            if (closed != 0)
                WriteFailed(std::strerror(errno));
        }
        return;
    }
    if (!Save_->commit())
        WriteFailed(Reason(*Save_));
    Save_.reset();
    Closed_ = true;
}

// Also run by the destructor after a Commit, where Save_ is empty and the descriptor is -1, so
// nothing is left to undo.
void TOutputFile::Discard() noexcept
{
    if (Save_)
        Save_->cancelWriting();
    Save_.reset();
    // What reached a FIFO's reader cannot be taken back; the node itself stays.
    Held_.clear();
    if (InPlaceFd_ >= 0)
        ::close(InPlaceFd_);
    InPlaceFd_ = -1;
    Closed_ = true;
}

void TOutputFile::WriteFailed(const std::string& reason) const
{
    throw Exception(WithReason(
        "Error while writing to " + (ToStdout_ ? std::string("standard output") : Name_), reason));
}
