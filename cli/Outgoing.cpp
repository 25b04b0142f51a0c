#include "Outgoing.h"

#include "ByteSource.h"
#include "Exception.h"
#include "HexText.h"
#include "Sending.h"
#include "SysExSource.h"

#include <QString>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// A run of messages that are not SysEx goes out as one long message once it is this long;
// its pieces follow each other on the wire like the bytes of one.
constexpr std::size_t MaxRunBytes = 65535;
constexpr std::size_t ReadBlockBytes = 1 << 20;

// Where the next byte with its top bit set is, from begin on (end when there is none). Dumps
// and runs of garbage are mostly data bytes: eight at a time keeps a 2 GB file quick.
const std::uint8_t* NextStatusByte(const std::uint8_t* begin, const std::uint8_t* end) noexcept
{
    while (end - begin >= 8) {
        std::uint64_t word;
        std::memcpy(&word, begin, sizeof word);
        if ((word & 0x8080808080808080ull) != 0)
            break;
        begin += 8;
    }
    while (begin < end && *begin < 0x80)
        ++begin;
    return begin;
}

// Data bytes a system common message takes after its status byte.
int CommonDataBytes(std::uint8_t status) noexcept
{
    switch (status) {
    case 0xF1:
    case 0xF3:
        return 1;
    case 0xF2:
        return 2;
    default:
        return 0;
    }
}

std::string Plural(std::uint64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

TMidiStreamCheck::TVerdict TMidiStreamCheck::Take(std::uint8_t byte) noexcept
{
    if (byte >= 0xF8)
        return TVerdict::Keep; // real time: allowed anywhere, changes nothing
    if (byte == 0xF7) {
        if (!SysEx_) {
            ++SkippedF7_;
            return TVerdict::Skip;
        }
        SysEx_ = false;
        return TVerdict::Keep;
    }
    if (byte >= 0x80) {
        const bool cut = SysEx_;
        if (cut)
            ++AddedF7_;
        SysEx_ = byte == 0xF0;
        Running_ = byte < 0xF0 ? byte : 0;
        CommonLeft_ = CommonDataBytes(byte);
        return cut ? TVerdict::EndSysExFirst : TVerdict::Keep;
    }
    if (SysEx_ || Running_ != 0)
        return TVerdict::Keep;
    if (CommonLeft_ > 0) {
        --CommonLeft_;
        return TVerdict::Keep;
    }
    ++SkippedData_;
    return TVerdict::Skip;
}

std::size_t TMidiStreamCheck::TakeData(std::size_t count) noexcept
{
    if (SysEx_ || Running_ != 0)
        return count;
    const std::size_t kept = std::min(count, static_cast<std::size_t>(CommonLeft_));
    CommonLeft_ -= static_cast<int>(kept);
    SkippedData_ += count - kept;
    return kept;
}

bool TMidiStreamCheck::EndInput() noexcept
{
    const bool open = SysEx_;
    if (open)
        ++AddedF7_;
    SysEx_ = false;
    Running_ = 0;
    CommonLeft_ = 0;
    return open;
}

std::vector<std::string> OutgoingWarnings(const TMidiStreamCheck& check)
{
    std::vector<std::string> lines;
    const std::uint64_t data = check.SkippedDataBytes();
    const std::uint64_t f7 = check.SkippedF7Bytes();
    if (data + f7 > 0) {
        std::string why;
        if (data > 0)
            why = Plural(data, "data byte", "data bytes") + " with no status byte before";
        if (f7 > 0)
            why += (why.empty() ? "" : ", ") + Plural(f7, "F7", "F7s") + " that ended no Sys Ex";
        lines.push_back("warning: " + Plural(data + f7, "byte was", "bytes were") + " skipped (" +
                        why + ").");
    }
    if (const std::uint64_t added = check.AddedF7Count())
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

bool TOutgoing::Refill()
{
    while (Current_ < Sources_.size()) {
        const std::size_t got = Sources_[Current_]->Read(Block_.data(), Block_.size());
        if (got > 0) {
            BlockPos_ = 0;
            BlockEnd_ = got;
            return true;
        }
        // Each file is a dump of its own: a SysEx left open at its end is ended there.
        if (Check_.EndInput()) {
            Pending_.push_back(0xF7);
            PendingSysEx_ = true;
            ++Current_;
            return true;
        }
        ++Current_;
        if (!Pending_.empty())
            return true;
    }
    return false;
}

bool TOutgoing::NextFromFiles(TOutgoingMessage& message)
{
    const auto hand = [&](bool keepLast) {
        // keepLast: the byte that ended the run starts the next message.
        std::uint8_t last = 0;
        if (keepLast) {
            last = Pending_.back();
            Pending_.pop_back();
        }
        message.Bytes.swap(Pending_);
        message.Long = PendingSysEx_ || message.Bytes.size() > 3;
        Pending_.clear();
        PendingSysEx_ = false;
        if (keepLast) {
            Pending_.push_back(last);
            PendingSysEx_ = last == 0xF0;
        }
        return true;
    };
    for (;;) {
        if (BlockPos_ == BlockEnd_) {
            const std::size_t before = Current_;
            if (!Refill())
                return !Pending_.empty() && hand(false);
            if (Current_ != before && !Pending_.empty())
                return hand(false); // a file ended: what it left goes out as it stands
        }
        while (BlockPos_ < BlockEnd_) {
            const std::uint8_t* from = Block_.data() + BlockPos_;
            const std::uint8_t* data = NextStatusByte(from, Block_.data() + BlockEnd_);
            if (data != from) {
                const auto count = static_cast<std::size_t>(data - from);
                const std::size_t kept = Check_.TakeData(count);
                BlockPos_ += count;
                if (kept == 0)
                    continue;
                const std::size_t limit = PendingSysEx_ ? MaxOutgoingMessageBytes : MaxRunBytes;
                const std::size_t room = limit - std::min(limit, Pending_.size());
                if (PendingSysEx_ && kept > room)
                    throw Exception("A Sys Ex message in " + Sources_[Current_]->DisplayName() +
                                    " is longer than " + std::to_string(MaxOutgoingMessageBytes) +
                                    " bytes, the most one message may hold; it was not sent.");
                // A run of messages that reaches its limit goes out and the rest follows
                // it. Only data under a running status is cut: the check keeps it again
                // when it is read once more. (A system common message's one or two bytes
                // may go over; long messages are sent in pieces anyway.)
                const bool cut = !PendingSysEx_ && kept > room && kept > 2;
                const std::size_t now = cut ? room : kept;
                Pending_.insert(Pending_.end(), from, from + now);
                if (cut) {
                    BlockPos_ -= count - now;
                    return hand(false);
                }
                if (!PendingSysEx_ && Pending_.size() >= MaxRunBytes)
                    return hand(false);
                continue;
            }
            const std::uint8_t byte = Block_[BlockPos_++];
            switch (Check_.Take(byte)) {
            case TMidiStreamCheck::TVerdict::Skip:
                continue;
            case TMidiStreamCheck::TVerdict::EndSysExFirst:
                Pending_.push_back(0xF7);
                Pending_.push_back(byte);
                return hand(true);
            case TMidiStreamCheck::TVerdict::Keep:
                break;
            }
            if (byte == 0xF0 && !Pending_.empty()) {
                Pending_.push_back(byte);
                return hand(true);
            }
            if (byte == 0xF0)
                PendingSysEx_ = true;
            Pending_.push_back(byte);
            if (PendingSysEx_) {
                if (byte == 0xF7 && !Check_.InSysEx())
                    return hand(false);
                if (Pending_.size() > MaxOutgoingMessageBytes)
                    throw Exception("A Sys Ex message in " + Sources_[Current_]->DisplayName() +
                                    " is longer than " + std::to_string(MaxOutgoingMessageBytes) +
                                    " bytes, the most one message may hold; it was not sent.");
            } else if (Pending_.size() >= MaxRunBytes) {
                return hand(false);
            }
        }
    }
}

bool TOutgoing::NextFromText(TOutgoingMessage& message)
{
    std::vector<std::uint8_t> lineBytes;
    while (!TextEnded_) {
        if (TextPos_ > HexText_.size()) {
            TextEnded_ = true;
            if (Check_.EndInput()) {
                // The F7 goes out on its own, after the line that left the SysEx open.
                message.Bytes.push_back(0xF7);
                return true;
            }
            return false;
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
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t byte = lineBytes[i];
            switch (Check_.Take(byte)) {
            case TMidiStreamCheck::TVerdict::Skip:
                break;
            case TMidiStreamCheck::TVerdict::EndSysExFirst:
                message.Bytes.push_back(0xF7);
                message.Bytes.push_back(byte);
                break;
            case TMidiStreamCheck::TVerdict::Keep:
                message.Bytes.push_back(byte);
                break;
            }
        }
        if (message.Bytes.empty())
            continue;
        if (message.Bytes.size() > MaxLongMessageBytes)
            throw Exception("Line " + std::to_string(LineNumber_) + " holds " +
                            std::to_string(message.Bytes.size()) +
                            " bytes; one message can carry at most " +
                            std::to_string(MaxLongMessageBytes) + ".");
        // One to three bytes are a short message, as a short line is for Send.
        message.Long = message.Bytes.size() > 3;
        return true;
    }
    return false;
}
