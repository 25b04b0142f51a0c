#pragma once

#include "DriverService.h"

#include <vector>

namespace midisvc {

// The driver slots this build fills besides the Loopback's, in the order their devices are
// numbered: ALSA then JACK on Linux, winmm on Windows.
[[nodiscard]] std::vector<DriverSlot> PlatformDriverSlots();

// Puts this platform's drivers into the service. clientName is how the program shows in the
// JACK graph and the ALSA sequencer ("Trevlo" for the window, "trevlo-cli" for the command
// line), so that two programs running side by side are told apart; winmm has no such name.
// A driver whose server is absent registers all the same and offers no device.
void RegisterPlatformDrivers(DriverService& service, const char* clientName);

} // namespace midisvc
