#pragma once

#include <cstddef>
#include <cstdint>

namespace trevlo::jack {

// Cuts the byte stream that a MIDI cable would carry into JACK MIDI events: every event a
// whole message with its status byte (running status written out again), realtime bytes
// alone, and SysEx in chunks of at most MaxSysexChunk bytes (the first starts with F0, the
// last ends with F7, as JACK allows). Data bytes with no status to belong to, and an F7
// with no SysEx open, are dropped: no receiver could read them.
class JackEventFramer
{
public:
    // Tools such as jack_midi_dump show no event over 4,096 bytes.
    static constexpr std::size_t MaxSysexChunk = 4096;

    struct Event
    {
        const std::uint8_t* bytes = nullptr;
        std::size_t count = 0;
        bool sysex = false; // a SysEx chunk: may be cut further where it must
    };

    // Takes one byte; call only while no event is waiting. Afterwards up to two events
    // wait, oldest first.
    void Feed(std::uint8_t byte) noexcept;
    // Lets the SysEx bytes fed so far go out as a chunk without waiting for more.
    void Flush() noexcept;
    [[nodiscard]] bool HasEvent() const noexcept { return chunkOut_ || shortOut_; }
    [[nodiscard]] Event Front() const noexcept;
    void Pop() noexcept;
    // Forgets everything, as after a reset of the output.
    void Reset() noexcept;
    // A short message is half fed (its data bytes have not all come yet).
    [[nodiscard]] bool Partial() const noexcept { return have_ > 0; }

private:
    void EmitShort(const std::uint8_t* bytes, std::size_t count) noexcept;

    std::uint8_t chunk_[MaxSysexChunk] = {};
    std::size_t chunkLen_ = 0;
    bool chunkOut_ = false;
    bool reopen_ = false; // an F0 came while the cut SysEx waited to go out
    bool inSysex_ = false;
    std::uint8_t short_[3] = {};
    std::size_t shortLen_ = 0;
    bool shortOut_ = false;
    std::uint8_t pending_[3] = {};
    int have_ = 0;
    int need_ = 0;
    std::uint8_t running_ = 0;
};

} // namespace trevlo::jack
