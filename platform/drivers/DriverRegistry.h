#pragma once

#include "DriverService.h"

namespace midisvc {

// Puts this platform's drivers beside the Loopback into the service: ALSA and JACK on Linux,
// winmm on Windows. clientName is how the program shows in the JACK graph and the ALSA
// sequencer ("Trevlo" for the window, "trevlo-cli" for the command line), so that two programs
// running side by side are told apart; winmm has no such name.
// A driver whose server is absent registers all the same and offers no device.
void RegisterPlatformDrivers(DriverService& service, const char* clientName);

} // namespace midisvc
