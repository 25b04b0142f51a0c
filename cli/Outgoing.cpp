#include "Outgoing.h"

#include "ByteSource.h"
#include "Exception.h"
#include "HexText.h"
#include "Sending.h"
#include "SysExSource.h"

#include <QString>

#include <algorithm>
#include <string_view>

namespace {

// A run of messages that are not SysEx goes out as one long message once it is this long;
// its pieces follow each other on the wire like the bytes of one, and a message cut between
// two of them is joined again there.
constexpr std::size_t MaxRunBytes = 65535;
constexpr std::size_t ReadBlockBytes = 1 << 20;
// Read at once: what the input keeps of it waits as messages until it is sent.
constexpr std::size_t FeedBytes = 64 * 1024;

std::string Plural(std::uint64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

std::vector<std::string> OutgoingWarnings(const TWireCheck& check)
{
    std::vector<std::string> lines;
    const TLeftOut& left = check.LeftOut();
    if (const std::uint64_t skipped = left.Total())
        lines.push_back("warning: " + Plural(skipped, "byte was", "bytes were") + " skipped (" +
                        LeftOutKinds(left) + ").");
    if (const std::uint64_t added = check.AddedF7s())
        lines.push_back("warning: an F7 was added to end " +
                        Plural(added, "Sys Ex message", "Sys Ex messages") + " that had none.");
    return lines;
}

TOutgoing::TOutgoing() = default;
TOutgoing::~TOutgoing() = default;
TOutgoing::TOutgoing(TOutgoing&&) noexcept = default;
TOutgoing& TOutgoing::operator=(TOutgoing&&) noexcept = default;

TOutgoing TOutgoing::FromFiles(const std::vector<std::string>& files)
{
    TOutgoing out;
    for (const std::string& name : files) {
        out.Sources_.push_back(std::make_unique<TSysExSource>(name));
        if (out.Sources_.back()->Size() > 0)
            out.KnownTotal_ += static_cast<std::uint64_t>(out.Sources_.back()->Size());
    }
    out.Block_.resize(ReadBlockBytes);
    return out;
}

TOutgoing TOutgoing::FromHexText(const std::string& text)
{
    TOutgoing out;
    out.Text_ = true;
    out.HexText_ = text;
    // The text is in memory already: one pass ahead gives the progress line its total and
    // finds a line too long to send before anything went out.
    TOutgoing ahead;
    ahead.Text_ = true;
    ahead.HexText_ = text;
    TOutgoingMessage message;
    while (ahead.Next(message))
        out.KnownTotal_ += message.Bytes.size();
    return out;
}

std::vector<std::string> TOutgoing::LeftOutWarnings() const
{
    std::vector<std::string> lines;
    for (const std::unique_ptr<TSysExSource>& source : Sources_)
        if (std::string line = source->LeftOutWarning(); !line.empty())
            lines.push_back("warning: " + line);
    return lines;
}

bool TOutgoing::Next(TOutgoingMessage& message)
{
    message.Bytes.clear();
    message.Long = false;
    return Text_ ? NextFromText(message) : NextFromFiles(message);
}

void TOutgoing::HandPending()
{
    TOutgoingMessage& message = Ready_.emplace_back();
    message.Bytes.swap(Pending_);
    // A short message only when it is one whole message from its status byte on: the packed
    // word of a short message cannot say how many bytes it carries.
    message.Long = PendingSysEx_ || PendingPieces_ != 1 || message.Bytes.size() > 3 ||
                   message.Bytes.front() < 0x80;
    Pending_.clear();
    PendingSysEx_ = false;
    PendingPieces_ = 0;
}

void TOutgoing::Keep(const TKeptBytes& kept)
{
    if (kept.First) {
        if (!Pending_.empty())
            HandPending();
        PendingSysEx_ = true;
    }
    ++PendingPieces_;
    if (PendingSysEx_) {
        if (Pending_.size() + kept.Count > MaxOutgoingMessageBytes)
            throw Exception("A Sys Ex message in " + Sources_[Current_]->DisplayName() +
                            " is longer than " + std::to_string(MaxOutgoingMessageBytes) +
                            " bytes, the most one message may hold; it was not sent.");
        Pending_.insert(Pending_.end(), kept.Bytes, kept.Bytes + kept.Count);
        if (kept.Last)
            HandPending();
        return;
    }
    const std::uint8_t* bytes = kept.Bytes;
    std::size_t count = kept.Count;
    while (count > 0) {
        const std::size_t now = std::min(count, MaxRunBytes - Pending_.size());
        Pending_.insert(Pending_.end(), bytes, bytes + now);
        bytes += now;
        count -= now;
        if (Pending_.size() == MaxRunBytes)
            HandPending();
    }
}

bool TOutgoing::NextFromFiles(TOutgoingMessage& message)
{
    const TWireCheck::TKeep keep = [this](const TKeptBytes& kept) { Keep(kept); };
    while (Ready_.empty()) {
        if (BlockPos_ < BlockEnd_) {
            const std::size_t count = std::min(BlockEnd_ - BlockPos_, FeedBytes);
            Check_.Feed(Block_.data() + BlockPos_, count, keep);
            BlockPos_ += count;
            continue;
        }
        if (Current_ >= Sources_.size())
            break;
        const std::size_t got = Sources_[Current_]->Read(Block_.data(), Block_.size());
        if (got > 0) {
            BlockPos_ = 0;
            BlockEnd_ = got;
            continue;
        }
        // Each file is a dump of its own: a SysEx left open at its end is ended there, and
        // what the file left goes out as it stands.
        Check_.End(keep);
        if (!Pending_.empty())
            HandPending();
        ++Current_;
    }
    if (Ready_.empty())
        return false;
    message = std::move(Ready_.front());
    Ready_.pop_front();
    return true;
}

bool TOutgoing::NextFromText(TOutgoingMessage& message)
{
    std::vector<std::uint8_t> lineBytes;
    std::size_t pieces = 0;
    bool sysex = false;
    const TWireCheck::TKeep keep = [&](const TKeptBytes& kept) {
        message.Bytes.insert(message.Bytes.end(), kept.Bytes, kept.Bytes + kept.Count);
        ++pieces;
        sysex = sysex || kept.Sysex;
    };
    // One to three bytes of one whole message are a short message, as a short line is for
    // Send.
    const auto done = [&] {
        message.Long =
            sysex || pieces != 1 || message.Bytes.size() > 3 || message.Bytes.front() < 0x80;
        return true;
    };
    while (!TextEnded_) {
        if (TextPos_ > HexText_.size()) {
            TextEnded_ = true;
            // The F7 that ends a SysEx left open goes out on its own, after the line that left
            // it open.
            Check_.End(keep);
            return !message.Bytes.empty() && done();
        }
        std::size_t end = HexText_.find('\n', TextPos_);
        if (end == std::string::npos)
            end = HexText_.size();
        std::string_view line(HexText_.data() + TextPos_, end - TextPos_);
        TextPos_ = end + 1;
        ++LineNumber_;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Read as the window reads a line: characters, not bytes of UTF-8, so that a
        // separator such as a no-break space keeps the grid where the text shows it.
        const bool ascii = std::all_of(line.begin(), line.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        const QString decoded =
            ascii ? QString() : QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
        const auto fault = ascii ? FindGridFault(line) : FindGridFault(QStringView(decoded));
        if (fault)
            throw Exception("nothing was sent: " +
                            GridFaultText(static_cast<std::uint64_t>(LineNumber_), *fault) + ".");
        const std::size_t count = ascii ? HexLineToBytes(line, lineBytes)
                                        : HexLineToBytes(QStringView(decoded), lineBytes);
        Check_.Feed(lineBytes.data(), count, keep);
        if (message.Bytes.empty())
            continue;
        if (message.Bytes.size() > MaxLongMessageBytes)
            throw Exception("Line " + std::to_string(LineNumber_) + " holds " +
                            std::to_string(message.Bytes.size()) +
                            " bytes; one message can carry at most " +
                            std::to_string(MaxLongMessageBytes) + ".");
        return done();
    }
    return false;
}
