#include "OutputPacer.h"

#include <algorithm>

namespace midisvc {

namespace {

constexpr std::uint64_t NsPerSecond = 1'000'000'000;
// The size of a slice in time: short enough that a receiver's buffer never fills, long
// enough that a slice is more than a byte or two.
constexpr std::uint64_t SliceNs = 10'000'000;
constexpr std::uint64_t LateGraceNs = 2 * SliceNs;

} // namespace

void OutputPacer::Configure(const OutputPacing& pacing) noexcept
{
    if (pacing.bytesPerSecond != pacing_.bytesPerSecond)
        Restart();
    pacing_ = pacing;
}

std::size_t OutputPacer::Allowance(Clock::time_point now, std::size_t want,
                                   Clock::time_point& readyAt) const noexcept
{
    const std::uint64_t rate = pacing_.bytesPerSecond;
    if (rate == 0 || want == 0)
        return want;
    if (free_ > now) {
        readyAt = free_;
        return 0;
    }
    const std::uint64_t slice = std::max<std::uint64_t>(1, rate * SliceNs / NsPerSecond);
    return static_cast<std::size_t>(std::min<std::uint64_t>(want, slice));
}

void OutputPacer::Took(Clock::time_point now, std::size_t count) noexcept
{
    const std::uint64_t rate = pacing_.bytesPerSecond;
    if (rate == 0 || count == 0)
        return;
    // A sender that wakes a little late keeps to the schedule (the next slice follows at
    // once), so oversleeping is not added to every slice; after an idle spell the schedule
    // starts again at now.
    if (free_ + std::chrono::nanoseconds(LateGraceNs) < now) {
        free_ = now;
        remainderNs_ = 0;
    }
    const std::uint64_t total = count * NsPerSecond + remainderNs_;
    free_ += std::chrono::nanoseconds(total / rate);
    remainderNs_ = total % rate;
}

void OutputPacer::Restart() noexcept
{
    free_ = {};
    remainderNs_ = 0;
}

} // namespace midisvc
