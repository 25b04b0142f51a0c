#pragma once

#include "AlsaInputSink.h"

#include <cstddef>
#include <cstdint>

namespace trevlo::alsa {

// Puts System Exclusive messages back together from the pieces the sequencer delivers (the
// kernel cuts raw MIDI input into events of 256 bytes; other programs send pieces of any size).
// A piece that does not continue a message in progress is never passed on as if it did: a
// message whose beginning or end went missing is reported broken, never handed on shortened.
class AlsaSysexAssembler
{
public:
    using TimePoint = AlsaInputSink::TimePoint;

    explicit AlsaSysexAssembler(AlsaInputSink& sink) noexcept : sink_(sink) {}

    // One SysEx event's bytes.
    void Piece(const std::uint8_t* data, std::size_t length, TimePoint when) noexcept;
    // A non-SysEx message arrived; a status byte other than real-time ends an unfinished SysEx.
    void OtherMessage(std::uint8_t status, TimePoint when) noexcept;
    // The sequencer emptied the queue (-ENOSPC): whatever was in progress is lost.
    void Overflow(TimePoint when) noexcept;

    [[nodiscard]] bool InMessage() const noexcept { return state_ == Phase::InMessage; }

private:
    enum class Phase
    {
        Idle,      // between messages
        InMessage, // F0 seen, F7 not yet
        Skipping,  // the rest of a message whose beginning was lost
    };
    AlsaInputSink& sink_;
    Phase state_ = Phase::Idle;
};

} // namespace trevlo::alsa
