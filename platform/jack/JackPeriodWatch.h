#pragma once

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdint>

// What the server's periods tell of our losses, read on the real-time thread: no lock, no
// allocation, no waiting.
//
// Two things look alike from here and mean different things. A gap in the server's frame
// time between two periods of ours: the server ran periods without us (we were starved or
// stopped), so what came for us then is gone, and what a late period of ours wrote may be.
// An xrun with no such gap: the server as a whole waited for a slow client and then went on
// with us; nothing of ours was lost, the slow client may have lost its own. The figures go
// to the program's count of missed and late periods (DeviceNews).
namespace trevlo::jack {

class JackPeriodWatch
{
public:
    JackPeriodWatch(jack_nframes_t rate, bool realtime) noexcept : rate_(rate), realtime_(realtime)
    {}

    // libjack's other threads: the server told of an xrun, a new period size, a change of
    // the graph.
    void Xrun() noexcept { xruns_.fetch_add(1, std::memory_order_relaxed); }
    void Resized() noexcept { resized_.fetch_add(1, std::memory_order_relaxed); }
    void GraphChanged() noexcept { graphChanges_.fetch_add(1, std::memory_order_relaxed); }
    [[nodiscard]] std::uint64_t GraphChanges() const noexcept { return graphChanges_.load(); }

    // The start of a period of ours; frameTime is the server's (jack_last_frame_time).
    void Begin(jack_nframes_t frameTime, jack_nframes_t frames) noexcept;
    // Its end: what our ports did in it and how long it took. True when periods of ours were
    // missed (they are counted; the user is told once the burst is over).
    [[nodiscard]] bool End(bool inputOpen, std::uint64_t inputEvents, bool sending,
                           std::chrono::nanoseconds took) noexcept;

private:
    // Periods the server ran without us: a gap in its frame time. Also takes the xruns it
    // told of since our last period (it tells every client, whoever was late).
    void SkippedPeriods(jack_nframes_t frameTime, jack_nframes_t frames) noexcept;
    // Missed periods that count against the inputs.
    std::uint64_t MissedWhileReceiving(bool inputOpen, std::uint64_t inputEvents) noexcept;
    // Late periods of the whole server while we were busy, told once they are old enough,
    // with no change of the graph around them.
    std::uint64_t ServerLate(std::uint64_t xruns, bool busy) noexcept;

    jack_nframes_t rate_;
    bool realtime_;
    std::atomic<std::uint64_t> xruns_{0};
    std::atomic<std::uint64_t> resized_{0};
    std::atomic<std::uint64_t> graphChanges_{0};
    // The real-time thread's own.
    jack_nframes_t frames_ = 0; // of the period in progress
    std::uint64_t skipped_ = 0; // before it
    std::uint64_t newXruns_ = 0;
    jack_nframes_t lastStart_ = 0;
    jack_nframes_t lastFrames_ = 0;
    std::uint64_t xrunsSeen_ = 0;
    std::uint64_t resizedSeen_ = 0;
    bool lateWrite_ = false; // the last period wrote events and ran past its end
    std::uint64_t graphChangesSeen_ = 0;
    std::uint64_t sinceGraphChange_ = 0;        // frames
    std::uint64_t pendingLate_ = 0;             // late periods waiting for the graph to settle
    std::uint64_t sinceLate_ = 0;               // frames since the first of them
    std::uint64_t sinceInput_ = UINT64_MAX / 2; // frames since an input last had events
    bool sendingBefore_ = false;
    std::uint64_t pendingReceiving_ = 0; // missed while the inputs were quiet
    std::uint64_t sincePending_ = 0;
};

} // namespace trevlo::jack
