#include "Circbuf.h"

#include "midshare.h"

#include <new>

TEventRing* RingCreate(std::uint16_t capacity) noexcept
{
    if (capacity == 0 || capacity > MaxRingCapacity)
        return nullptr;
    void* record = AllocBlock(sizeof(TEventRing));
    if (!record)
        return nullptr;
    void* storage = AllocBlock(static_cast<std::uint16_t>(capacity * sizeof(TRingEntry)));
    if (!storage) {
        ReleaseBlock(record);
        return nullptr;
    }
    auto* ring = new (record) TEventRing;
    auto* slots = static_cast<TRingEntry*>(storage);
    ring->StorageStart = slots;
    ring->StorageEnd = slots + capacity;
    ring->WritePos = slots;
    ring->ReadPos = slots;
    ring->Capacity = capacity;
    ring->Count.store(0, std::memory_order_relaxed);
    ring->Refused.store(0, std::memory_order_relaxed);
    ring->Announced.store(false, std::memory_order_relaxed);
    return ring;
}

void RingFree(TEventRing* ring) noexcept
{
    if (!ring)
        return;
    TRingEntry* storage = ring->StorageStart;
    ReleaseBlock(storage);
    ring->~TEventRing();
    void* record = ring;
    ReleaseBlock(record);
}

bool RingPut(TEventRing* ring, const TRingEntry& entry) noexcept
{
    // acquire: the consumer's read of the slot it freed happens before we overwrite it.
    if (ring->Count.load(std::memory_order_acquire) >= ring->Capacity)
        return false;
    *ring->WritePos = entry;
    ++ring->WritePos;
    // After a wrap WritePos equals ReadPos both when full and when empty; only Count tells them
    // apart.
    if (ring->WritePos == ring->StorageEnd)
        ring->WritePos = ring->StorageStart;
    // release: a consumer that sees the new count also sees the filled slot.
    ring->Count.fetch_add(1, std::memory_order_release);
    return true;
}

bool RingCountRefused(TEventRing* ring) noexcept
{
    // A loss counted after the consumer's last take is announced again, so no loss is left
    // waiting for a notice that nobody will post.
    return ring->Refused.fetch_add(1, std::memory_order_acq_rel) == 0;
}

bool RingAnnounce(TEventRing* ring) noexcept
{
    // Both sides change the flag by read-modify-write: a producer that finds it set reads a
    // value that the consumer's clear has not yet replaced, so that clear, which acquires what
    // the producer released here, comes after this entry's count and its drain sees the entry.
    return !ring->Announced.exchange(true, std::memory_order_acq_rel);
}

void RingRearm(TEventRing* ring) noexcept
{
    if (ring)
        (void)ring->Announced.exchange(false, std::memory_order_acq_rel);
}

std::uint32_t RingTakeRefused(TEventRing* ring) noexcept
{
    return ring ? ring->Refused.exchange(0, std::memory_order_acq_rel) : 0;
}

bool RingPeek(TEventRing* ring, TRingEntry& entry) noexcept
{
    if (ring->Count.load(std::memory_order_acquire) == 0)
        return false;
    entry = *ring->ReadPos;
    return true;
}

bool RingDrop(TEventRing* ring) noexcept
{
    if (ring->Count.load(std::memory_order_acquire) == 0)
        return false;
    ++ring->ReadPos;
    if (ring->ReadPos == ring->StorageEnd)
        ring->ReadPos = ring->StorageStart;
    // release: once uncounted, the slot may be overwritten, so the entry must be copied before
    // this.
    ring->Count.fetch_sub(1, std::memory_order_release);
    return true;
}

std::uint16_t RingCount(const TEventRing* ring) noexcept
{
    return ring ? ring->Count.load(std::memory_order_acquire) : 0;
}
