#pragma once

#include "MidiService.h"

#include <cstdint>
#include <mutex>

// The rules for the buffer headers that the ports hand to an input or an output device: a
// header is prepared before it is queued, queued once at a time, and unprepared only when
// the device has given it back.
namespace midisvc {

[[nodiscard]] bool IsValidHeader(const MIDIHDR* header, std::uint32_t size) noexcept;
// Each runs under the device's lock.
[[nodiscard]] MMRESULT PrepareValidHeader(MIDIHDR* header, std::uint32_t size, std::mutex& mutex);
[[nodiscard]] MMRESULT UnprepareIdleHeader(MIDIHDR* header, std::uint32_t size, std::mutex& mutex);
// May this header be handed to the device: prepared, and not handed over already.
[[nodiscard]] MMRESULT QueueableHeader(const MIDIHDR* header) noexcept;
// Marks the header as handed to the device.
void MarkHeaderQueued(MIDIHDR* header) noexcept;

} // namespace midisvc
