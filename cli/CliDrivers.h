#pragma once

// The client name of trevlo-cli in JACK (and in the ALSA sequencer where there is one).
inline constexpr const char* CliClientName = "trevlo-cli";

// Puts the MIDI drivers of this platform into the service, in the order the program numbers
// their devices (the Loopback is always there).
void RegisterCliDrivers();
