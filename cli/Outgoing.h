#pragma once

#include "WireCheck.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class TSysExSource;

// One message as it goes out: a long message (SysEx, or a run of other messages) or a short
// one of one to three bytes.
struct TOutgoingMessage
{
    std::vector<std::uint8_t> Bytes;
    bool Long = false;
};

// The largest single message a send takes: beyond it the input is no dump a device would
// take, and holding it would cost memory without bound.
inline constexpr std::size_t MaxOutgoingMessageBytes = 16u * 1024 * 1024;

// The warning lines (without "trevlo-cli: ") for what a check left out or added; empty when
// the input went out as given.
[[nodiscard]] std::vector<std::string> OutgoingWarnings(const TWireCheck& check);

// What send and query put on the wire, one message at a time, in memory bounded by the
// largest message: .syx files (FIFOs and "-" included) cut into their messages as they are
// read, or hex text with one message per line as the main window's Send reads it. Every file
// is opened when this is made, so a missing one fails before anything is sent. A MIDI file
// gives its SysEx, and a broken one fails here too.
class TOutgoing
{
public:
    static TOutgoing FromFiles(const std::vector<std::string>& files);
    static TOutgoing FromHexText(const std::string& text);
    ~TOutgoing();
    TOutgoing(TOutgoing&&) noexcept;
    TOutgoing& operator=(TOutgoing&&) noexcept;

    // The next message; false at the end. Throws Exception for a read error, a message over
    // MaxOutgoingMessageBytes, a hex line longer than one message can carry, or a hex line
    // that its grid reads as other bytes than it shows (found before anything is sent);
    // EReadCancelled after Ctrl-C.
    [[nodiscard]] bool Next(TOutgoingMessage& message);

    // The bytes of the whole input when that is known before reading it (regular files,
    // text), else 0.
    [[nodiscard]] std::uint64_t KnownTotal() const noexcept { return KnownTotal_; }
    // What the input loses and gains on the wire, read by the framer that puts it there: the
    // bytes no receiver could read are left out, a SysEx cut short gets its F7.
    [[nodiscard]] const TWireCheck& Check() const noexcept { return Check_; }
    // A line for each MIDI file among the inputs that held more than SysEx.
    [[nodiscard]] std::vector<std::string> LeftOutWarnings() const;

private:
    TOutgoing();
    bool NextFromFiles(TOutgoingMessage& message);
    bool NextFromText(TOutgoingMessage& message);
    void Keep(const TKeptBytes& kept);
    void HandPending();

    // Files.
    std::vector<std::unique_ptr<TSysExSource>> Sources_;
    std::size_t Current_ = 0;
    std::vector<std::uint8_t> Block_;
    std::size_t BlockPos_ = 0;
    std::size_t BlockEnd_ = 0;
    std::vector<std::uint8_t> Pending_; // the message being gathered
    bool PendingSysEx_ = false;
    std::size_t PendingPieces_ = 0;
    std::deque<TOutgoingMessage> Ready_; // messages whole, not yet taken
    // Text.
    bool Text_ = false;
    std::string HexText_;
    std::size_t TextPos_ = 0;
    int LineNumber_ = 0;
    bool TextEnded_ = false;

    std::uint64_t KnownTotal_ = 0;
    TWireCheck Check_{true};
};
