// A real producer thread and a real consumer thread on one ring: every entry arrives, once,
// in order. Run under ThreadSanitizer, it also proves the hand-over needs no lock.
#include "Circbuf.h"

#include <cstdio>
#include <thread>

int main()
{
    constexpr std::uint32_t Total = 2'000'000;
    TEventRing* ring = RingCreate(1024);
    if (!ring) {
        std::puts("FAIL: no ring");
        return 1;
    }
    std::thread producer([ring] {
        for (std::uint32_t i = 0; i < Total;) {
            if (RingPut(ring, TRingEntry{i, ~i, nullptr}))
                ++i;
            else
                std::this_thread::yield();
        }
    });
    std::uint32_t expected = 0;
    int failures = 0;
    while (expected < Total) {
        TRingEntry e{};
        if (!RingPeek(ring, e)) {
            std::this_thread::yield();
            continue;
        }
        if ((e.Timestamp != expected || e.ShortMessage != ~expected) && failures++ < 5)
            std::printf("FAIL: expected entry %u, got %u/%08x\n", expected, e.Timestamp,
                        e.ShortMessage);
        if (!RingDrop(ring)) {
            std::puts("FAIL: drop after a successful peek answered false");
            ++failures;
        }
        ++expected;
    }
    producer.join();
    if (RingCount(ring) != 0) {
        std::printf("FAIL: %u entries left over\n", RingCount(ring));
        ++failures;
    }
    RingFree(ring);
    std::printf("%u entries passed, %d failures\n", Total, failures);
    return failures == 0 ? 0 : 1;
}
