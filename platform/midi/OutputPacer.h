#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// How an output is held back for a slow receiver: a DIN cable carries 3,125 bytes a second,
// and many instruments need a pause after each SysEx message to write it to their memory.
namespace midisvc {

struct OutputPacing
{
    // After every SysEx message (its F7), counted from when its last byte has left.
    std::uint32_t pauseMs = 0;
    // The most bytes a second handed to the transport; 0: as fast as it takes them.
    std::uint32_t bytesPerSecond = 0;

    [[nodiscard]] bool Paced() const noexcept { return pauseMs > 0 || bytesPerSecond > 0; }
    friend bool operator==(const OutputPacing&, const OutputPacing&) = default;
};

// The rate cap of one output as a schedule: every byte has its moment, one after the other at
// the capped rate, never earlier than now. Bytes go in slices of about 10 ms worth, so a
// receiver sees a steady stream rather than a burst and a long silence, and the schedule keeps
// no credit from an idle spell (a send after a pause does not burst to catch up).
class OutputPacer
{
public:
    using Clock = std::chrono::steady_clock;

    void Configure(const OutputPacing& pacing) noexcept;
    [[nodiscard]] const OutputPacing& Pacing() const noexcept { return pacing_; }

    // How many of want bytes may be handed over at now (0 when none may); when 0, readyAt is
    // the moment the next may go.
    [[nodiscard]] std::size_t Allowance(Clock::time_point now, std::size_t want,
                                        Clock::time_point& readyAt) const noexcept;
    // count bytes were handed over at now.
    void Took(Clock::time_point now, std::size_t count) noexcept;
    // The output was reset: what was scheduled is void.
    void Restart() noexcept;

private:
    OutputPacing pacing_;
    // When the wire, at the capped rate, has carried everything handed over so far.
    Clock::time_point free_{};
    // What whole nanoseconds could not hold of it (in units of 1/rate ns), so no drift builds.
    std::uint64_t remainderNs_ = 0;
};

} // namespace midisvc
