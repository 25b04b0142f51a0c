#pragma once

// A sink that keeps everything an ALSA input hands on, for tests that wait for it from
// another thread.
#include "AlsaInputSink.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class AlsaTestSink : public trevlo::alsa::AlsaInputSink
{
public:
    using Bytes = std::vector<std::uint8_t>;

    void ShortReceived(const std::uint8_t* message, std::size_t count, TimePoint) noexcept override
    {
        std::uint32_t packed = 0;
        for (std::size_t i = 0; i < count; ++i)
            packed |= std::uint32_t{message[i]} << (8 * i);
        std::lock_guard lock(M);
        Shorts.push_back(packed);
        Cv.notify_all();
    }
    void SysexReceived(const std::uint8_t* data, std::size_t length, bool last,
                       TimePoint) noexcept override
    {
        if (Stall)
            Stall(); // a test that wants our queue to overflow stops reading here
        std::lock_guard lock(M);
        Current.insert(Current.end(), data, data + length);
        ++Pieces;
        if (last) {
            Messages.push_back(std::move(Current));
            Current.clear();
        }
        Cv.notify_all();
    }
    void SysexBroken(TimePoint) noexcept override
    {
        std::lock_guard lock(M);
        ++Broken;
        Current.clear();
        Cv.notify_all();
    }
    void EventsLost(TimePoint) noexcept override
    {
        std::lock_guard lock(M);
        ++Lost;
        Cv.notify_all();
    }
    void SourceGone() noexcept override
    {
        std::lock_guard lock(M);
        Gone = true;
        Cv.notify_all();
    }

    // Waits, up to a generous deadline, until done() holds; true when it does.
    bool WaitFor(const std::function<bool()>& done,
                 std::chrono::seconds limit = std::chrono::seconds(60))
    {
        std::unique_lock lock(M);
        return Cv.wait_for(lock, limit, done);
    }
    void Clear()
    {
        std::lock_guard lock(M);
        Shorts.clear();
        Messages.clear();
        Current.clear();
        Pieces = Broken = Lost = 0;
        Gone = false;
    }

    std::mutex M;
    std::condition_variable Cv;
    std::vector<std::uint32_t> Shorts;
    std::vector<Bytes> Messages;
    Bytes Current;
    std::size_t Pieces = 0;
    int Broken = 0;
    int Lost = 0;
    bool Gone = false;
    std::function<void()> Stall;
};
