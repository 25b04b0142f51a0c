#pragma once

#include "MidiService.h"
#include "MidiTransport.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A transport output with the behaviour of a slow serial line: it holds a small FIFO that
// empties at a fixed byte rate (a DIN cable: 3,125 B/s), takes only what fits, and records
// when every byte left it. With rate 0 it takes everything at once and lets it out at once.
struct DrainingWire
{
    using Clock = std::chrono::steady_clock;

    std::mutex mutex;
    std::vector<std::uint8_t> bytes;
    std::vector<Clock::time_point> leftAt; // one per byte of bytes
    std::uint32_t rate = 0;
    std::size_t fifo = 64;
    Clock::time_point free{}; // when the FIFO has let out everything it took

    // Bytes still in the FIFO at now.
    [[nodiscard]] std::size_t Held(Clock::time_point now) const
    {
        if (rate == 0 || free <= now)
            return 0;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(free - now).count();
        return static_cast<std::size_t>((static_cast<std::uint64_t>(ns) * rate + 999'999'999) /
                                        1'000'000'000);
    }
};

class DrainingOutput final : public midisvc::TransportOutput
{
public:
    explicit DrainingOutput(std::shared_ptr<DrainingWire> wire) : wire_(std::move(wire)) {}

    midisvc::SendResult Send(const midisvc::MidiEvent& event) noexcept override
    {
        const std::uint8_t* bytes = event.Data();
        const std::size_t count = event.Size();
        std::lock_guard lock(wire_->mutex);
        const auto now = DrainingWire::Clock::now();
        std::size_t n = count;
        if (wire_->rate != 0) {
            const std::size_t held = wire_->Held(now);
            n = std::min(count, wire_->fifo > held ? wire_->fifo - held : 0);
        }
        if (event.kind == midisvc::MidiEvent::Kind::Short && n < count)
            n = 0; // a short message goes whole

        if (wire_->free < now)
            wire_->free = now;
        const auto byteTime = wire_->rate ? std::chrono::nanoseconds(1'000'000'000 / wire_->rate)
                                          : std::chrono::nanoseconds(0);
        for (std::size_t i = 0; i < n; ++i) {
            wire_->free += byteTime;
            wire_->bytes.push_back(bytes[i]);
            wire_->leftAt.push_back(wire_->free);
        }
        return {n, false};
    }
    void WaitWritable(std::chrono::milliseconds most) noexcept override
    {
        // A byte time at most, so the line never runs dry for long.
        std::chrono::nanoseconds wait = most;
        {
            std::lock_guard lock(wire_->mutex);
            if (wire_->rate != 0)
                wait = std::min<std::chrono::nanoseconds>(
                    wait, std::chrono::nanoseconds(1'000'000'000 / wire_->rate));
        }
        std::this_thread::sleep_for(wait);
    }
    bool Drained() noexcept override
    {
        std::lock_guard lock(wire_->mutex);
        return wire_->Held(DrainingWire::Clock::now()) == 0;
    }
    [[nodiscard]] std::string ErrorText() const override { return "The test line is gone."; }

private:
    std::shared_ptr<DrainingWire> wire_;
};

// Counts the done reports of an output that calls Callback with this as its instance.
struct DoneCount
{
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t done = 0;

    static void Callback(void*, std::uint32_t message, std::uintptr_t instance, std::uintptr_t,
                         std::uintptr_t) noexcept
    {
        if (message != midisvc::MOM_DONE)
            return;
        auto* self = reinterpret_cast<DoneCount*>(instance);
        std::lock_guard lock(self->mutex);
        ++self->done;
        self->changed.notify_all();
    }
    bool WaitFor(std::size_t n, std::chrono::seconds most = std::chrono::seconds(60))
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, most, [&] { return done >= n; });
    }
};
