#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace trevlo::jack {

// A lock-free ring of bytes with one producer thread and one consumer thread. The storage
// exists from construction on, so neither side ever allocates; positions are free-running
// 64-bit counters, published with release and read with acquire, so a side only ever sees
// bytes that the other side has finished writing.
class JackByteRing
{
public:
    // capacity is rounded up to a power of two.
    explicit JackByteRing(std::size_t capacity)
        : size_(RoundUp(capacity)), mask_(size_ - 1),
          bytes_(std::make_unique<std::uint8_t[]>(size_))
    {}

    [[nodiscard]] std::size_t Capacity() const noexcept { return size_; }

    // Producer side.
    [[nodiscard]] std::size_t Free() const noexcept
    {
        return size_ - static_cast<std::size_t>(head_.load(std::memory_order_relaxed) -
                                                tail_.load(std::memory_order_acquire));
    }
    // Writes all count bytes or nothing.
    [[nodiscard]] bool Write(const std::uint8_t* data, std::size_t count) noexcept
    {
        if (count > Free())
            return false;
        const std::uint64_t head = head_.load(std::memory_order_relaxed);
        CopyIn(head, data, count);
        head_.store(head + count, std::memory_order_release);
        return true;
    }
    // Writes both parts as one record, all or nothing: the consumer never sees the first
    // part without the second.
    [[nodiscard]] bool Write(const std::uint8_t* first, std::size_t firstCount,
                             const std::uint8_t* second, std::size_t secondCount) noexcept
    {
        if (firstCount + secondCount > Free())
            return false;
        const std::uint64_t head = head_.load(std::memory_order_relaxed);
        CopyIn(head, first, firstCount);
        CopyIn(head + firstCount, second, secondCount);
        head_.store(head + firstCount + secondCount, std::memory_order_release);
        return true;
    }
    // The position after the last byte written so far (producer's own view).
    [[nodiscard]] std::uint64_t WritePosition() const noexcept
    {
        return head_.load(std::memory_order_relaxed);
    }

    // Consumer side.
    [[nodiscard]] std::size_t Used() const noexcept
    {
        return static_cast<std::size_t>(head_.load(std::memory_order_acquire) -
                                        tail_.load(std::memory_order_relaxed));
    }
    // Copies count bytes starting offset bytes past the read position, without consuming.
    void Peek(std::size_t offset, std::uint8_t* out, std::size_t count) const noexcept
    {
        const std::uint64_t at = tail_.load(std::memory_order_relaxed) + offset;
        const std::size_t start = static_cast<std::size_t>(at & mask_);
        const std::size_t first = count < size_ - start ? count : size_ - start;
        std::memcpy(out, bytes_.get() + start, first);
        std::memcpy(out + first, bytes_.get(), count - first);
    }
    void Consume(std::size_t count) noexcept
    {
        tail_.store(tail_.load(std::memory_order_relaxed) + count, std::memory_order_release);
    }
    [[nodiscard]] std::uint64_t ReadPosition() const noexcept
    {
        return tail_.load(std::memory_order_relaxed);
    }

private:
    static std::size_t RoundUp(std::size_t n) noexcept
    {
        std::size_t p = 1;
        while (p < n)
            p <<= 1;
        return p;
    }
    void CopyIn(std::uint64_t at, const std::uint8_t* data, std::size_t count) noexcept
    {
        const std::size_t start = static_cast<std::size_t>(at & mask_);
        const std::size_t first = count < size_ - start ? count : size_ - start;
        std::memcpy(bytes_.get() + start, data, first);
        std::memcpy(bytes_.get(), data + first, count - first);
    }

    const std::size_t size_;
    const std::size_t mask_;
    std::unique_ptr<std::uint8_t[]> bytes_;
    alignas(64) std::atomic<std::uint64_t> head_{0};
    alignas(64) std::atomic<std::uint64_t> tail_{0};
};

} // namespace trevlo::jack
