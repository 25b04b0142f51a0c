#pragma once

#include "MidiFramer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Bytes of an input that no receiver gets, by why.
struct TLeftOut
{
    std::uint64_t DataBytes = 0;  // data bytes with no status byte before
    std::uint64_t StrayF7s = 0;   // F7s that ended no SysEx
    std::uint64_t Undefined = 0;  // the undefined status bytes F4, F5, F9 and FD
    std::uint64_t Unfinished = 0; // bytes of messages whose data bytes never all came

    [[nodiscard]] std::uint64_t Total() const noexcept
    {
        return DataBytes + StrayF7s + Undefined + Unfinished;
    }
    TLeftOut& operator+=(const TLeftOut& other) noexcept;
    friend TLeftOut operator-(TLeftOut a, const TLeftOut& b) noexcept;
};

// "1 data byte with no status byte before, 2 undefined status bytes": the kinds of bytes
// left out, for a sentence that counts them.
[[nodiscard]] std::string LeftOutKinds(const TLeftOut& left);

// Bytes that go on the wire as they were given (or an F7 added), in order.
struct TKeptBytes
{
    const std::uint8_t* Bytes = nullptr;
    std::size_t Count = 0;
    bool Sysex = false; // they belong to a SysEx, real-time bytes inside one included
    bool First = false; // they begin a SysEx (its F0)
    bool Last = false;  // they end a SysEx (its F7)
};

// Reads an input as the framer that puts bytes on the wire reads it, so that what a sender
// says it left out or added is what the far end lacks or has beyond the input: the same
// framer, the same state from byte to byte. What it drops is counted by why. The bytes of a
// message are passed on only once the message is complete; those of a message that never
// completes are left out. A SysEx that another status byte cuts short either gets the F7 it
// lacks here (a sender that ends what it starts) or is left cut, as the wire would cut it.
class TWireCheck
{
public:
    using TKeep = std::function<void(const TKeptBytes&)>;

    explicit TWireCheck(bool endCutSysex) noexcept : endCutSysex_(endCutSysex) {}

    // Reads count bytes on from where the input stands; keep gets what goes out of them.
    void Feed(const std::uint8_t* bytes, std::size_t count, const TKeep& keep = {});
    // The input ends: an open SysEx gets its F7 (when cut SysEx are ended), the bytes of a
    // message still waiting for its data bytes are left out, and the stream starts afresh.
    void End(const TKeep& keep = {});

    [[nodiscard]] const TLeftOut& LeftOut() const noexcept { return left_; }
    [[nodiscard]] std::uint64_t AddedF7s() const noexcept { return addedF7_; }
    // Short messages (a real-time byte is one) and SysEx pieces that went out so far.
    [[nodiscard]] std::uint64_t Events() const noexcept { return events_; }
    [[nodiscard]] std::uint64_t ShortEvents() const noexcept { return shortEvents_; }
    // SysEx cut short by another status byte so far.
    [[nodiscard]] std::uint64_t Cuts() const noexcept { return cuts_; }
    [[nodiscard]] bool InSysex() const noexcept { return framer_.InSysex(); }
    // A message has begun whose data bytes have not all come yet.
    [[nodiscard]] bool Waiting() const noexcept { return !held_.empty(); }
    // Messages that have begun to wait for their data bytes so far.
    [[nodiscard]] std::uint64_t Waits() const noexcept { return waits_; }

private:
    bool DropsData(std::uint8_t byte) const noexcept;
    std::size_t TakeWhole(const std::uint8_t* bytes, std::size_t count, const TKeep& keep);
    std::size_t TakeOne(const std::uint8_t* byte, const TKeep& keep);
    void AddF7(const TKeep& keep);
    void ReleaseHeld(const TKeep& keep);
    void Pass(const TKeep& keep, const TKeptBytes& kept) const;

    midisvc::MidiFramer framer_;
    bool endCutSysex_;
    // The bytes of the message now waiting for its data bytes, real-time bytes among them.
    std::vector<std::uint8_t> held_;
    TLeftOut left_;
    std::uint64_t addedF7_ = 0;
    std::uint64_t events_ = 0;
    std::uint64_t shortEvents_ = 0;
    std::uint64_t cuts_ = 0;
    std::uint64_t waits_ = 0;
};
