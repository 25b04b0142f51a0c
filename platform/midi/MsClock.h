#pragma once

#include <chrono>
#include <cstdint>

// A 32-bit millisecond clock that wraps after 49.7 days like the system clock it replaces.
// Differences are taken modulo 2^32, so they stay right across the wrap.
namespace midisvc {

// Milliseconds on the steady clock, truncated to 32 bits.
[[nodiscard]] std::uint32_t MsNow() noexcept;
[[nodiscard]] std::uint32_t MsOf(std::chrono::steady_clock::time_point when) noexcept;
// later - earlier, correct across one wrap.
[[nodiscard]] constexpr std::uint32_t MsElapsed(std::uint32_t earlier, std::uint32_t later) noexcept
{
    return later - earlier;
}
// True when a comes before b (within half the clock range).
[[nodiscard]] constexpr bool MsBefore(std::uint32_t a, std::uint32_t b) noexcept
{
    return static_cast<std::int32_t>(b - a) > 0;
}

} // namespace midisvc
