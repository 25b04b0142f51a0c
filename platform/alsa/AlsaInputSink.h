#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace trevlo::alsa {

// What an open ALSA input hands on, on the sequencer's reader thread. Every call must return
// quickly and must not block: the kernel empties our whole queue when the reader falls behind.
class AlsaInputSink
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // A complete short message, its status byte first, as the sequencer's decoder gave it.
    virtual void ShortReceived(const std::uint8_t* message, std::size_t count,
                               TimePoint when) noexcept = 0;
    // The next bytes of a System Exclusive message, in order; the first call of a message starts
    // with F0. last is true when these bytes end the message with F7.
    virtual void SysexReceived(const std::uint8_t* data, std::size_t length, bool last,
                               TimePoint when) noexcept = 0;
    // The System Exclusive message in progress will never be completed (the sequencer dropped
    // events, or the sender stopped it): what was handed on so far is not a whole message. Also
    // reported, with nothing handed on before, for the tail of a message whose start was lost.
    virtual void SysexBroken(TimePoint when) noexcept = 0;
    // The System Exclusive message in progress was ended by the sender before its F7: a new F0
    // or another message came. What comes next shows the cut to a reader of the bytes, so a
    // sink that hands the bytes on needs nothing more; nothing was lost on the way.
    virtual void SysexCut(TimePoint when) noexcept { SysexBroken(when); }
    // The sequencer dropped events that were not part of a System Exclusive message in progress.
    virtual void EventsLost(TimePoint when) noexcept = 0;
    // The port that fed this input, or its program, has gone; nothing more arrives.
    virtual void SourceGone() noexcept = 0;
    // True while the consumer could not take another event without loss: the reader then
    // leaves events in the sequencer's queue, which holds back a sender that waits for it.
    [[nodiscard]] virtual bool Backlogged() const noexcept { return false; }

protected:
    ~AlsaInputSink() = default;
};

} // namespace trevlo::alsa
