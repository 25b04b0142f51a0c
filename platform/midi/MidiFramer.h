#pragma once

#include <cstddef>
#include <cstdint>

namespace midisvc {

// One MIDI event as the transports carry it.
struct MidiEvent
{
    enum class Kind : std::uint8_t
    {
        None,  // the bytes given ran out before an event was complete
        Short, // a whole message with its status byte, or one real-time byte
        Sysex, // a piece of a System Exclusive message
        Cut,   // the SysEx in progress ends here without its F7 (a status byte came)
        Loss,  // the transport lost events; lost counts the bytes known to be gone
    };
    Kind kind = Kind::None;
    std::uint8_t message[3] = {};        // Short: the message's bytes
    const std::uint8_t* bytes = nullptr; // Sysex: the piece, inside the bytes given
    std::size_t count = 0;
    bool first = false; // Sysex: the piece begins with F0
    bool last = false;  // Sysex: the piece ends with F7
    std::uint64_t lost = 0;

    // The bytes a cable would carry for this event (none for Cut and Loss).
    [[nodiscard]] const std::uint8_t* Data() const noexcept
    {
        return kind == Kind::Short ? message : bytes;
    }
    [[nodiscard]] std::size_t Size() const noexcept
    {
        return kind == Kind::Short || kind == Kind::Sysex ? count : 0;
    }
};

// Where a stream of cable bytes holds its messages, by MIDI's rules, the same for every
// transport and both directions:
// - running status is written out again: every Short event has its status byte; any system
//   common byte cancels it, real-time bytes do not;
// - real-time bytes (F8, FA-FC, FE, FF) come out where they are, also between the bytes of a
//   message or inside a SysEx, and interrupt nothing;
// - a SysEx comes out in pieces of at most the chunk size given, cut also wherever a
//   real-time byte stands and where the bytes given end; a status byte other than F7 ends it
//   without its F7 (a Cut event before the status byte's own event);
// - the undefined F4, F5, F9 and FD, an F7 with no SysEx open, data bytes with no status to
//   belong to and a message whose data bytes never came carry nothing and are dropped, and
//   counted: F4 and F5, being status bytes, still end a SysEx and cancel running status.
//
// Next only looks: a transport that cannot pass the event on yet does not Take it and offers
// the same bytes again later. A Sysex event points into the bytes given to Next.
class MidiFramer
{
public:
    static constexpr std::size_t Unlimited = static_cast<std::size_t>(-1);

    explicit MidiFramer(std::size_t maxSysexPiece = Unlimited) noexcept
        : maxPiece_(maxSysexPiece < 2 ? 2 : maxSysexPiece)
    {}

    struct Step
    {
        MidiEvent event;
        std::size_t used = 0; // bytes of those given that this step takes, the event's included

    private:
        friend class MidiFramer;
        struct State
        {
            bool inSysex = false;
            std::uint8_t running = 0;
            std::uint8_t pending[3] = {};
            int have = 0;
            int need = 0;
            std::uint64_t dropped = 0;
        } state_;
    };

    // The first event in bytes[0, count) as the stream stands, and how many bytes it takes.
    [[nodiscard]] Step Next(const std::uint8_t* bytes, std::size_t count) const noexcept;
    // Takes the bytes and the event of a step made by the last Next.
    void Take(const Step& step) noexcept { state_ = step.state_; }

    // Something was lost in between: the SysEx in progress, a half message and the running
    // status are forgotten; the lost bytes are not counted as dropped.
    void Lose() noexcept;
    // Forgets the stream, as after a reset; the count of dropped bytes stays.
    void Reset() noexcept;

    [[nodiscard]] bool InSysex() const noexcept { return state_.inSysex; }
    // A short message is half fed (its data bytes have not all come yet).
    [[nodiscard]] bool Partial() const noexcept { return state_.have > 0; }
    // Bytes dropped so far because no receiver could read them.
    [[nodiscard]] std::uint64_t Dropped() const noexcept { return state_.dropped; }

private:
    std::size_t maxPiece_;
    Step::State state_;
};

} // namespace midisvc
