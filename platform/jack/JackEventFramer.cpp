/*
 * Sorts a raw MIDI byte stream into two waiting slots, one for a SysEx chunk and one for a short
 * message. Feed fills them, Front shows the chunk before the short message, and Pop frees the one
 * shown. Both must be emptied before the next Feed, because any byte may write into either.
 */
#include "JackEventFramer.h"

#include "MidiStatus.h"

#include <cstring>

namespace trevlo::jack {
void JackEventFramer::EmitShort(const std::uint8_t* bytes, std::size_t count) noexcept
{
    std::memcpy(short_, bytes, count);
    shortLen_ = count;
    shortOut_ = true;
}

void JackEventFramer::Feed(std::uint8_t b) noexcept
{
    if (b >= 0xF8) {
        // Realtime may come anywhere, even inside a SysEx, and breaks nothing: the SysEx
        // so far goes first, then the realtime byte.
        if (inSysex_ && chunkLen_ > 0)
            chunkOut_ = true;
        EmitShort(&b, 1);
        return;
    }
    if (b == 0xF0) {
        if (inSysex_ && chunkLen_ > 0) {
            chunkOut_ = true; // the unfinished SysEx goes out as it is
            // chunk_ still holds the cut SysEx, so the new F0 cannot be stored yet; Pop puts it in
            // once that chunk has gone.
            reopen_ = true;
        } else {
            chunk_[0] = b;
            chunkLen_ = 1;
        }
        inSysex_ = true;
        running_ = 0;
        have_ = 0;
        return;
    }
    if (b == 0xF7) {
        if (!inSysex_)
            return;
        chunk_[chunkLen_++] = b;
        chunkOut_ = true;
        inSysex_ = false;
        return;
    }
    if (b >= 0x80) {
        if (inSysex_) {
            inSysex_ = false;
            if (chunkLen_ > 0)
                chunkOut_ = true;
        }
        // Only 80 to EF set running status; F1 to F6 clear it, so stray data bytes after such a
        // message are dropped.
        running_ = b < 0xF0 ? b : 0;
        need_ = midisvc::DataBytesAfter(b);
        have_ = 0;
        if (need_ == 0) {
            EmitShort(&b, 1);
            return;
        }
        pending_[0] = b;
        have_ = 1;
        return;
    }
    if (inSysex_) {
        chunk_[chunkLen_++] = b;
        // The SysEx stays open: the next chunk starts with plain data, or is a lone F7.
        if (chunkLen_ == MaxSysexChunk)
            chunkOut_ = true;
        return;
    }
    if (have_ == 0) {
        if (running_ == 0)
            return;
        pending_[0] = running_;
        need_ = midisvc::DataBytesAfter(running_);
        have_ = 1;
    }
    pending_[have_++] = b;
    // need_ leaves out the status byte: 90 3C 40 is complete at 3 = 2 + 1. running_ stays, so 3E
    // 40 next goes out as 90 3E 40.
    if (have_ == need_ + 1) {
        EmitShort(pending_, static_cast<std::size_t>(have_));
        have_ = 0;
    }
}

void JackEventFramer::Flush() noexcept
{
    if (inSysex_ && chunkLen_ > 0)
        chunkOut_ = true;
}

JackEventFramer::Event JackEventFramer::Front() const noexcept
{
    if (chunkOut_)
        return {chunk_, chunkLen_, true};
    if (shortOut_)
        return {short_, shortLen_, false};
    return {};
}

void JackEventFramer::Pop() noexcept
{
    if (chunkOut_) {
        chunkOut_ = false;
        chunkLen_ = 0;
        if (reopen_) {
            chunk_[0] = 0xF0;
            chunkLen_ = 1;
            reopen_ = false;
        }
        return;
    }
    shortOut_ = false;
}

void JackEventFramer::Reset() noexcept
{
    *this = JackEventFramer();
}

} // namespace trevlo::jack
