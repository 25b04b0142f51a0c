/*
 * Looks at the first bytes of an input and from then on gives out either the input's own bytes or
 * just the SysEx messages of a MIDI file. Decide makes that choice once, in the constructor for a
 * regular file and in the first Read for anything else. Raw input gives out the bytes read ahead,
 * then passes reads straight to Source_. For a MIDI file, OpenSmf sets up random access, runs one
 * reader through to the end to check and count, and leaves a second one from which Read draws
 * message after message. Held_ and HeldPos_ serve both ways.
 */
#include "SysExSource.h"

#include "ByteSource.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <cstring>

namespace {

// A MIDI file on disk read where each track is: the tracks of format 1 are read side by side.
class TFileSmfInput final : public TSmfInput
{
public:
    TFileSmfInput(QFile& file, std::string name) : File_(file), Name_(std::move(name)) {}
    std::size_t ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t count) override
    {
        // The seek comes before every read because the tracks share one file position, and a read
        // for another track may have moved it.
        if (!File_.seek(static_cast<qint64>(offset)))
            Failed();
        const qint64 got = File_.read(reinterpret_cast<char*>(buffer), static_cast<qint64>(count));
        if (got < 0)
            Failed();
        return static_cast<std::size_t>(got);
    }
    [[nodiscard]] std::uint64_t Size() const override
    {
        return static_cast<std::uint64_t>(File_.size());
    }

private:
    [[noreturn]] void Failed() const
    {
        const std::string reason = File_.errorString().toStdString();
        throw EByteSourceError(EByteSourceError::TKind::Read,
                               "Error while reading " + Name_ + " from disk. (" + reason + ")",
                               reason);
    }
    QFile& File_;
    std::string Name_;
};

} // namespace

TSysExSource::TSysExSource(const std::string& name) : Source_(std::make_unique<TByteSource>(name))
{
    // A regular file is looked at now, so its size is known before anything is read. A FIFO
    // is not: its writer may be waiting for an earlier input to be read first.
    if (Source_->IsRegularFile())
        Decide();
}

// Stands here because the header only declares TByteSource and QFile, and their unique_ptr members
// need the full types to delete them.
TSysExSource::~TSysExSource() = default;

const std::string& TSysExSource::DisplayName() const noexcept
{
    return Source_->DisplayName();
}

bool TSysExSource::IsRegularFile() const noexcept
{
    return Source_->IsRegularFile();
}

void TSysExSource::Decide()
{
    Held_.resize(SmfMagicBytes);
    std::size_t got = 0;
    // One read may give fewer bytes than asked for, as a pipe does. An input that ends early
    // leaves Held_ with just the bytes it had.
    while (got < SmfMagicBytes) {
        const std::size_t n = Source_->Read(Held_.data() + got, SmfMagicBytes - got);
        if (n == 0)
            break;
        got += n;
    }
    Held_.resize(got);
    HeldPos_ = 0;
    if (StartsAsSmf(Held_.data(), Held_.size())) {
        Mode_ = TMode::Smf;
        OpenSmf();
        return;
    }
    Mode_ = TMode::Raw;
    Size_ = Source_->Size();
}

void TSysExSource::OpenSmf()
{
    const std::string& name = Source_->DisplayName();
    if (Source_->IsRegularFile()) {
        // A second handle on the same file: Source_ already stands past the bytes read ahead, and
        // the tracks need seeking.
        File_ = std::make_unique<QFile>(QString::fromLocal8Bit(name.c_str()));
        if (!File_->open(QIODevice::ReadOnly)) {
            const std::string reason = File_->errorString().toStdString();
            throw EByteSourceError(EByteSourceError::TKind::Open,
                                   "Could not open " + name + " (" + reason + ")", reason);
        }
        Input_ = std::make_unique<TFileSmfInput>(*File_, name);
    } else {
        // A pipe can't be read again from its start, so the bytes already taken from it go in
        // first.
        Spool_ = Held_;
        std::vector<std::uint8_t> block(1 << 16);
        while (const std::size_t n = Source_->Read(block.data(), block.size())) {
            if (Spool_.size() + n > MaxPipedSmfBytes)
                throw Exception("The MIDI file from " + name + " is larger than " +
                                std::to_string(MaxPipedSmfBytes) +
                                " bytes, the most read from a pipe; give it as a file.");
            Spool_.insert(Spool_.end(), block.begin(), block.begin() + n);
        }
        // Made only after the loop, since an insert may move the bytes of Spool_; it must not grow
        // from here on.
        Input_ = std::make_unique<TSmfMemoryInput>(Spool_.data(), Spool_.size());
    }
    Held_.clear();
    // The whole file is read once first: a broken one fails before any of it is used.
    std::uint64_t total = 0;
    {
        TSmfReader check(*Input_, name);
        std::vector<std::uint8_t> message;
        while (check.Next(message))
            total += message.size();
        LeftOut_ = check.LeftOut();
    }
    // The sum of the messages, not the file's length: messages of 10 and 6 bytes give 16. From a
    // pipe it stays -1.
    if (Source_->IsRegularFile())
        Size_ = static_cast<std::int64_t>(total);
    // The checking reader is at its end, so reading starts over with a new one on the same input.
    Reader_ = std::make_unique<TSmfReader>(*Input_, name);
}

std::size_t TSysExSource::Read(void* buffer, std::size_t count)
{
    if (count == 0)
        return 0;
    if (Mode_ == TMode::Unknown)
        Decide();
    if (Mode_ == TMode::Smf) {
        // Held_ is empty after OpenSmf, so the first Read fetches a message here; a message of no
        // bytes is passed over, as returning 0 would mean the end.
        while (HeldPos_ == Held_.size()) {
            HeldPos_ = 0;
            if (!Reader_->Next(Held_)) {
                Held_.clear();
                return 0;
            }
        }
    } else if (HeldPos_ == Held_.size()) {
        return Source_->Read(buffer, count);
    }
    // A message larger than count goes out over several calls: with 10 bytes held and a count of
    // 8, they give 8, then 2.
    const std::size_t n = std::min(count, Held_.size() - HeldPos_);
    std::memcpy(buffer, Held_.data() + HeldPos_, n);
    HeldPos_ += n;
    return n;
}

std::string TSysExSource::LeftOutWarning() const
{
    const std::string text = LeftOutText(LeftOut_);
    if (Mode_ != TMode::Smf || text.empty())
        return {};
    return DisplayName() + ": " + text + "; only Sys Ex is read from a MIDI file.";
}
