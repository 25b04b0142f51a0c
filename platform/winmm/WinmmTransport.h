#pragma once

#include "MidiTransport.h"

#include <memory>

// The MIDI devices of Windows' multimedia services (winmm) as a transport under the driver
// core: the core keeps its own buffers, queues, SysEx splitting and done reports, so a winmm
// device behaves like the Loopback and the Linux drivers do. Devices are named by
// midiInGetDevCaps / midiOutGetDevCaps and found again by name when they are opened, since
// their numbers shift when another device comes or goes.
namespace trevlo::winmm {

// The driver's kind, appended to a device name that another driver offers too.
inline constexpr const char* WinmmKind = "Windows";

[[nodiscard]] std::unique_ptr<midisvc::MidiTransport> CreateWinmmTransport();

} // namespace trevlo::winmm
