// The driver's thread queues events in bursts of every size while the UI side drains only when
// a notice comes, as the port does: rearm, then take everything. No event may be left in the
// ring without a notice on its way, however the end of a drain and the next put interleave.
// Run under ThreadSanitizer, it also shows that the flag needs no lock.
#include "Circbuf.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

namespace {

// A stand-in for the notice queue: counts what was posted and not yet handled.
class TNotices
{
public:
    void Post()
    {
        {
            const std::lock_guard lock(mutex_);
            ++pending_;
            ++posted_;
        }
        ready_.notify_one();
    }
    // False when none came within the wait.
    bool Wait(std::chrono::milliseconds wait)
    {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, wait, [this] { return pending_ > 0; }))
            return false;
        --pending_;
        return true;
    }
    [[nodiscard]] std::uint64_t Posted()
    {
        const std::lock_guard lock(mutex_);
        return posted_;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::uint64_t pending_ = 0;
    std::uint64_t posted_ = 0;
};

} // namespace

int main()
{
    constexpr std::uint32_t Total = 1'000'000;
    TEventRing* ring = RingCreate(1024);
    if (!ring) {
        std::puts("FAIL: no ring");
        return 1;
    }
    TNotices notices;
    std::atomic<bool> producing{true};
    std::thread producer([&] {
        std::minstd_rand random(7);
        for (std::uint32_t i = 0; i < Total;) {
            // Bursts of 1 to 64 events, mostly back to back, now and then after a pause that
            // lets the consumer run dry and wait.
            const std::uint32_t burst = 1 + random() % 64;
            for (std::uint32_t n = 0; n < burst && i < Total;) {
                if (!RingPut(ring, TRingEntry{i, 0, nullptr})) {
                    std::this_thread::yield();
                    continue;
                }
                if (RingAnnounce(ring))
                    notices.Post();
                ++i;
                ++n;
            }
            if (random() % 8 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 50));
        }
        producing = false;
    });
    std::uint32_t expected = 0;
    std::uint64_t drains = 0;
    int failures = 0;
    while (expected < Total) {
        if (!notices.Wait(std::chrono::seconds(5))) {
            std::printf("FAIL: %u events queued and no notice came for 5 s (%u of %u taken, "
                        "producer %s)\n",
                        RingCount(ring), expected, Total, producing ? "running" : "done");
            ++failures;
            break;
        }
        ++drains;
        RingRearm(ring);
        TRingEntry e{};
        while (RingPeek(ring, e)) {
            if (e.Timestamp != expected && failures++ < 5)
                std::printf("FAIL: expected entry %u, got %u\n", expected, e.Timestamp);
            (void)RingDrop(ring);
            ++expected;
        }
    }
    producer.join();
    if (failures == 0 && RingCount(ring) != 0) {
        std::printf("FAIL: %u entries left over\n", RingCount(ring));
        ++failures;
    }
    std::printf("%u events, %llu notices posted, %llu drains, %d failures\n", Total,
                static_cast<unsigned long long>(notices.Posted()),
                static_cast<unsigned long long>(drains), failures);
    RingFree(ring);
    return failures == 0 ? 0 : 1;
}
