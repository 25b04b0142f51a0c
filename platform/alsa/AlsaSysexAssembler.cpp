#include "AlsaSysexAssembler.h"

#include <algorithm>

namespace trevlo::alsa {

void AlsaSysexAssembler::Piece(const std::uint8_t* data, std::size_t length,
                               TimePoint when) noexcept
{
    // One event may hold several messages (F0 .. F7 F0 .. F7) or the middle of one.
    std::size_t pos = 0;
    while (pos < length) {
        if (data[pos] == 0xF0) {
            if (state_ == Phase::InMessage)
                sink_.SysexCut(when); // a new message began before the old one ended
            state_ = Phase::InMessage;
        } else if (state_ == Phase::Idle) {
            // Bytes with no F0 in front of them: the beginning of this message never came.
            sink_.SysexBroken(when);
            state_ = Phase::Skipping;
        }
        const std::uint8_t* end = std::find(data + pos, data + length, std::uint8_t{0xF7});
        const bool last = end != data + length;
        const std::size_t count = static_cast<std::size_t>(end - (data + pos)) + (last ? 1 : 0);
        if (state_ == Phase::InMessage)
            sink_.SysexReceived(data + pos, count, last, when);
        if (last)
            state_ = Phase::Idle;
        pos += count;
    }
}

void AlsaSysexAssembler::OtherMessage(std::uint8_t status, TimePoint when) noexcept
{
    if (status >= 0xF8)
        return; // real-time messages may come between the pieces of a SysEx
    if (state_ == Phase::InMessage) {
        sink_.SysexCut(when);
        state_ = Phase::Skipping; // what follows is the rest of the broken message
    } else if (state_ == Phase::Skipping) {
        state_ = Phase::Idle;
    }
}

void AlsaSysexAssembler::Overflow(TimePoint when) noexcept
{
    if (state_ == Phase::InMessage) {
        sink_.SysexBroken(when);
        state_ = Phase::Skipping;
    } else {
        sink_.EventsLost(when);
        // A message may have begun among the events that were thrown away.
        state_ = Phase::Skipping;
    }
}

} // namespace trevlo::alsa
