#pragma once

#include "MidiService.h"

#include <atomic>
#include <cstdint>

// The queue between the driver's thread and the UI thread: a fixed-capacity ring with one
// producer (the driver callback) and one consumer (the UI thread). Count and Refused are the
// only fields both sides change, always atomically; the producer fills a slot before it counts
// it, the consumer reads a slot before it uncounts it, so no lock is needed.

// One queued event, copied by value.
struct TRingEntry
{
    std::uint32_t Timestamp;      // ms since the input was started
    std::uint32_t ShortMessage;   // packed short message; for a long one 0, or RingLongCut
    midisvc::MIDIHDR* LongHeader; // the filled buffer of a long one; nullptr for a short one
};

struct TEventRing
{
    TRingEntry* StorageStart;
    TRingEntry* StorageEnd;
    TRingEntry* WritePos; // producer only
    TRingEntry* ReadPos;  // consumer only
    std::uint16_t Capacity;
    std::atomic<std::uint16_t> Count;
    // Entries refused for want of room and not yet taken by the consumer: each is an event
    // lost, and the count must reach the user even when no notice about it can.
    std::atomic<std::uint32_t> Refused;
    // Set by the producer when it announces a burst, cleared by the consumer before it drains:
    // while it is set, a notice is on its way and will see every entry put before the clear.
    std::atomic<bool> Announced;
};

// ShortMessage of a long entry whose message the driver returned cut short (MIM_LONGERROR).
inline constexpr std::uint32_t RingLongCut = 1;

// The largest capacity whose storage fits one block.
inline constexpr std::uint16_t MaxRingCapacity = 65535 / sizeof(TRingEntry);

// A new empty ring, or nullptr when memory is short or capacity is 0 or above MaxRingCapacity.
[[nodiscard]] TEventRing* RingCreate(std::uint16_t capacity) noexcept;
// Releases the ring and its storage; nullptr is allowed.
void RingFree(TEventRing* ring) noexcept;
// Producer: false when the ring is full; nothing changes then.
[[nodiscard]] bool RingPut(TEventRing* ring, const TRingEntry& entry) noexcept;
// Producer: counts one entry that RingPut refused. True when it is the first since the consumer
// last took the count, the one loss that needs announcing.
[[nodiscard]] bool RingCountRefused(TEventRing* ring) noexcept;
// Producer, after a RingPut: true for the first entry of a burst, the one that needs a notice.
// The notice's consumer calls RingRearm before it drains, so whatever is put after that
// clear announces itself again; an entry put before it is seen by that drain.
[[nodiscard]] bool RingAnnounce(TEventRing* ring) noexcept;
// Consumer, before it drains the ring; also the producer, when its notice could not be
// posted, so that the next entry tries again.
void RingRearm(TEventRing* ring) noexcept;
// Consumer: the entries refused since the last call, and the count starts again from 0.
[[nodiscard]] std::uint32_t RingTakeRefused(TEventRing* ring) noexcept;
// Consumer: the oldest entry without removing it; false when empty.
[[nodiscard]] bool RingPeek(TEventRing* ring, TRingEntry& entry) noexcept;
// Consumer: removes the oldest entry; false when empty.
[[nodiscard]] bool RingDrop(TEventRing* ring) noexcept;
// The number of queued entries (0 for nullptr).
[[nodiscard]] std::uint16_t RingCount(const TEventRing* ring) noexcept;
