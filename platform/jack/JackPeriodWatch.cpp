#include "JackPeriodWatch.h"

#include "DeviceNews.h"

#include <algorithm>
#include <utility>

namespace trevlo::jack {

namespace {

// A missed period counts against an input that had events this recently before or after it:
// an idle port loses nothing, a dump in flight (or one that began in the gap) does.
constexpr std::uint64_t InputBusySeconds = 2;
// A client that joins or a link that is made holds the whole server up for a moment (jackd2
// tells every client of an xrun then): late periods this close to a change of the graph are
// no news, and one that comes just before a change waits this long to be told.
constexpr std::uint64_t GraphSettleMs = 250;

} // namespace

void JackPeriodWatch::Begin(jack_nframes_t frameTime, jack_nframes_t frames) noexcept
{
    frames_ = frames;
    SkippedPeriods(frameTime, frames);
}

bool JackPeriodWatch::End(bool inputOpen, std::uint64_t inputEvents, bool sending,
                          std::chrono::nanoseconds took) noexcept
{
    const std::uint64_t busyFrames = InputBusySeconds * rate_;
    const bool inputBusy = inputOpen && (inputEvents > 0 || sinceInput_ <= busyFrames);
    const std::uint64_t receiving = MissedWhileReceiving(inputOpen, inputEvents);
    if (inputEvents > 0)
        sinceInput_ = 0;
    else if (sinceInput_ < UINT64_MAX - frames_)
        sinceInput_ += frames_;
    // Output bytes stay in our ring while we are not called: only what a period of ours
    // wrote while it ran past its end can be lost to the periods skipped after it.
    const std::uint64_t whileSending = skipped_ > 0 && lateWrite_ ? skipped_ : 0;
    const std::uint64_t late =
        ServerLate(skipped_ == 0 ? newXruns_ : 0, sending || sendingBefore_ || inputBusy);
    if (receiving > 0 || whileSending > 0)
        midisvc::CountMissedPeriods("JACK", receiving, whileSending, realtime_);
    if (late > 0)
        midisvc::CountLatePeriods("JACK", late, realtime_);
    sendingBefore_ = sending;
    lateWrite_ =
        sending && static_cast<std::uint64_t>(took.count()) * std::max<jack_nframes_t>(rate_, 1) >
                       std::uint64_t{frames_} * 1'000'000'000u;
    return receiving > 0 || whileSending > 0;
}

std::uint64_t JackPeriodWatch::MissedWhileReceiving(bool inputOpen,
                                                    std::uint64_t inputEvents) noexcept
{
    const std::uint64_t busyFrames = InputBusySeconds * rate_;
    const bool inputBusy = inputOpen && (inputEvents > 0 || sinceInput_ <= busyFrames);
    if (skipped_ > 0 && inputOpen) {
        sincePending_ = 0;
        if (inputBusy)
            return skipped_;
        pendingReceiving_ += skipped_; // counts if a stream turns up right after it
        return 0;
    }
    if (pendingReceiving_ == 0)
        return 0;
    if (inputEvents > 0)
        return std::exchange(pendingReceiving_, 0);
    if ((sincePending_ += frames_) > busyFrames)
        pendingReceiving_ = 0; // nothing was flowing: nothing was lost
    return 0;
}

std::uint64_t JackPeriodWatch::ServerLate(std::uint64_t xruns, bool busy) noexcept
{
    const std::uint64_t settle = GraphSettleMs * rate_ / 1000;
    const std::uint64_t changes = graphChanges_.load(std::memory_order_relaxed);
    if (changes != graphChangesSeen_) {
        graphChangesSeen_ = changes;
        sinceGraphChange_ = 0;
        pendingLate_ = 0;
    } else if (sinceGraphChange_ < UINT64_MAX - frames_) {
        sinceGraphChange_ += frames_;
    }
    if (xruns > 0 && busy && sinceGraphChange_ > settle) {
        if (pendingLate_ == 0)
            sinceLate_ = 0;
        pendingLate_ += xruns;
    }
    if (pendingLate_ == 0 || (sinceLate_ += frames_) <= settle)
        return 0;
    return std::exchange(pendingLate_, 0);
}

void JackPeriodWatch::SkippedPeriods(jack_nframes_t frameTime, jack_nframes_t frames) noexcept
{
    skipped_ = 0;
    const std::uint64_t resized = resized_.load(std::memory_order_relaxed);
    if (resized != resizedSeen_) {
        resizedSeen_ = resized;
        lastFrames_ = 0; // PipeWire's frame time jumps when the quantum changes
    }
    if (lastFrames_ > 0) {
        // Unsigned: the frame time wraps; a step back (a restarted clock) is no gap.
        const jack_nframes_t ahead = frameTime - (lastStart_ + lastFrames_);
        if (ahead > 0 && ahead < 0x80000000u)
            skipped_ = (ahead + lastFrames_ - 1) / lastFrames_;
    }
    lastStart_ = frameTime;
    lastFrames_ = frames;
    const std::uint64_t xruns = xruns_.load(std::memory_order_relaxed);
    newXruns_ = xruns - xrunsSeen_;
    xrunsSeen_ = xruns;
}

} // namespace trevlo::jack
