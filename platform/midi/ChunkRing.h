#pragma once

#include "MidiFramer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace midisvc {

// Events from the transport's thread to the device's own thread: a lock-free ring of fixed
// chunks with one producer and one consumer, allocated when the device opens. A short
// message, a cut or a loss takes one chunk, a piece of SysEx as many as its bytes fill. The
// bytes of a piece are copied once, here; they leave the ring for the port's buffers.
class ChunkRing
{
public:
    static constexpr std::size_t ChunkBytes = 240;
    static constexpr std::size_t Chunks = 8192; // about 2 MB of SysEx in flight

    struct Chunk
    {
        std::chrono::steady_clock::time_point when;
        MidiEvent::Kind kind;
        bool first;          // Sysex: the chunk begins the piece's F0
        bool last;           // Sysex: the chunk ends with the piece's F7
        std::uint32_t count; // Short and Sysex: the bytes in bytes
        std::uint64_t lost;  // Loss: the bytes known to be gone, 0 when unknown
        std::uint8_t bytes[ChunkBytes];
    };

    ChunkRing() : chunks_(std::make_unique<Chunk[]>(Chunks)) {}

    [[nodiscard]] static std::size_t ChunksFor(const MidiEvent& event) noexcept
    {
        if (event.kind != MidiEvent::Kind::Sysex)
            return 1;
        return std::max<std::size_t>(1, (event.count + ChunkBytes - 1) / ChunkBytes);
    }

    [[nodiscard]] std::size_t FreeChunks() const noexcept
    {
        return Chunks -
               (head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire));
    }

    // Producer: the whole event, or nothing when it does not fit.
    bool Put(const MidiEvent& event, std::chrono::steady_clock::time_point when) noexcept
    {
        const std::size_t need = ChunksFor(event);
        std::uint64_t head = head_.load(std::memory_order_relaxed);
        if (Chunks - (head - tail_.load(std::memory_order_acquire)) < need)
            return false;
        const std::uint8_t* bytes = event.Data();
        std::size_t count = event.Size();
        for (std::size_t i = 0; i < need; ++i) {
            Chunk& chunk = chunks_[head++ % Chunks];
            const std::size_t n = std::min(count, ChunkBytes);
            chunk.when = when;
            chunk.kind = event.kind;
            chunk.first = event.first && i == 0;
            chunk.last = event.last && i + 1 == need;
            chunk.count = static_cast<std::uint32_t>(n);
            chunk.lost = event.lost;
            if (n > 0)
                std::memcpy(chunk.bytes, bytes, n);
            bytes += n;
            count -= n;
        }
        head_.store(head, std::memory_order_release);
        return true;
    }

    // Consumer.
    [[nodiscard]] const Chunk* Front() const noexcept
    {
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        if (head_.load(std::memory_order_acquire) == tail)
            return nullptr;
        return &chunks_[tail % Chunks];
    }
    void PopFront() noexcept { tail_.fetch_add(1, std::memory_order_release); }

private:
    std::unique_ptr<Chunk[]> chunks_;
    alignas(64) std::atomic<std::uint64_t> head_{0};
    alignas(64) std::atomic<std::uint64_t> tail_{0};
};

} // namespace midisvc
