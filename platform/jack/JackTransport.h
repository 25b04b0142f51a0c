#pragma once

#include "MidiTransport.h"

#include <memory>
#include <string>

// The JACK MIDI driver's transport: one client of the JACK server ("Trevlo"). Its inputs are
// the MIDI output ports of the other clients and "Trevlo Input", a port of our own that other
// programs see by that name too ("Trevlo:Trevlo Input"); its outputs likewise the other
// clients' MIDI input ports and "Trevlo Output". The names come from the client name asked
// for (OwnInputName), as over ALSA. Opening a device registers our port and, for another
// client's port, connects the two.
//
// The server is never started and never waited for: without one the lists are empty, and a
// new attempt to reach it is made at most once a second. When the server goes away, open
// inputs are told, sends fail with ServerGoneText, and closing still works.
namespace trevlo::jack {

inline constexpr const char* JackClientName = "Trevlo";
inline constexpr const char* ServerGoneText = "The JACK server has stopped.";
inline constexpr const char* NoServerText = "The JACK server is not running.";

// clientName is the name asked of the server; it answers another ("Trevlo-01") when a
// client of that name exists already.
[[nodiscard]] std::unique_ptr<midisvc::MidiTransport>
CreateJackTransport(const std::string& clientName = JackClientName);

} // namespace trevlo::jack
