#pragma once

#include "Circbuf.h"
#include "MidiService.h"
#include "Notice.h"

#include <cstddef>
#include <cstdint>

// What the ports share: the memory routines, the received event, the owner of one long
// buffer, the per-port link the driver hands back, the notices and the one driver callback.

// A new block of size bytes, not cleared, or nullptr; never throws.
[[nodiscard]] void* AllocBlock(std::uint16_t size) noexcept;
// The block cut down to its first size bytes (size > 0), in place where the allocator can,
// which it does for every block a port hands over; nullptr when it fails, and the block is
// then still as it was.
[[nodiscard]] void* ShrinkBlock(void* block, std::size_t size) noexcept;
// Releases the block (nullptr allowed) and sets the reference to nullptr.
void ReleaseBlock(void*& block) noexcept;
template <typename T> void ReleaseBlock(T*& block) noexcept
{
    void* raw = block;
    ReleaseBlock(raw);
    block = nullptr;
}

// Notices the callback posts to TDriverLink::Window.
inline constexpr std::uint32_t NoticeEventsArrived = 963; // a burst of events began
inline constexpr std::uint32_t NoticeQueueFull = 1024;    // events were lost: ring full, or
                                                          // the driver's MIM_ERROR
inline constexpr std::uint32_t NoticeLongDone = 969;      // lParam: the finished MIDIHDR

// One per port; its address is the instance data of the open device. Filled before the
// device is opened and left alone while it is open.
struct TDriverLink
{
    TEventRing* Queue;   // nullptr for an output port
    notice::HWND Window; // the port's notification window
    bool LongOnly;       // input only: queue no short messages
    // Input only: filled buffers whose event found Queue full. Their data is lost, but not
    // the buffers: the port hands them back to the driver. Room for every buffer of the port.
    TEventRing* Returns = nullptr;
};

// One received event, short or long. Whoever takes it owns it.
class TMyMidiEvent
{
public:
    TMyMidiEvent() = default;
    virtual ~TMyMidiEvent();
    TMyMidiEvent(const TMyMidiEvent&) = delete;
    TMyMidiEvent& operator=(const TMyMidiEvent&) = delete;

    std::uint8_t Status = 0;
    std::uint8_t FirstData = 0;
    std::uint8_t SecondData = 0;
    std::uint32_t Timestamp = 0;
    std::uint16_t LongLength = 0;
    std::uint8_t* LongData = nullptr; // owned block of LongLength bytes, or nullptr
    // A long event whose message was cut short (bytes lost, or a status byte came before its
    // F7): LongData holds what arrived of it, maybe nothing.
    bool Incomplete = false;
};

// The owner of one long-message buffer and its header.
class TMyMidiHdr
{
public:
    // Size 0 allocates nothing. Otherwise a header block of MIDIHDR_SIZE bytes and a buffer of
    // size bytes, lpData = Buffer, dwBufferLength = size, dwFlags = 0. Throws Exception when
    // memory is short, leaving nothing allocated.
    explicit TMyMidiHdr(std::uint16_t size);
    virtual ~TMyMidiHdr();
    TMyMidiHdr(const TMyMidiHdr&) = delete;
    TMyMidiHdr& operator=(const TMyMidiHdr&) = delete;

    midisvc::MIDIHDR* Header = nullptr;
    std::uint8_t* Buffer = nullptr;
};

// The callback both ports register, with their TDriverLink as instance data. Copies one
// entry into the link's ring and posts a notice when it begins a burst (the ring was drained,
// or rearmed, since the last notice); allocates nothing, blocks on nothing.
void MidiDriverCallback(void* device, std::uint32_t message, std::uintptr_t instance,
                        std::uintptr_t param1, std::uintptr_t param2) noexcept;
