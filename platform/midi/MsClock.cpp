/*
 * Turns steady-clock times into wrapping 32-bit milliseconds; a current reading and a saved time
 * point share one conversion, so they compare directly.
 */
#include "MsClock.h"

namespace midisvc {

std::uint32_t MsOf(std::chrono::steady_clock::time_point when) noexcept
{
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}

std::uint32_t MsNow() noexcept
{
    return MsOf(std::chrono::steady_clock::now());
}

} // namespace midisvc
