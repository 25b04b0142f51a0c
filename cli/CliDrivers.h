#pragma once

// The JACK client name of trevlo-cli.
inline constexpr const char* CliJackClientName = "trevlo-cli";

// Puts the MIDI drivers of this platform into the service, in the order the program numbers
// their devices (the Loopback is always there).
void RegisterCliDrivers();
