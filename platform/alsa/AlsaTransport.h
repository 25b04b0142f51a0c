#pragma once

#include "MidiTransport.h"

#include <memory>
#include <string>

namespace trevlo::alsa {

// The ALSA sequencer as a transport of the MIDI service, under the client name given (the
// name other programs see; our ports are "<name> Input" and "<name> Output"). nullptr when
// the machine has no sequencer: then ALSA contributes no device, prints nothing and costs
// no time.
[[nodiscard]] std::unique_ptr<midisvc::MidiTransport>
CreateAlsaTransport(const std::string& clientName = "Trevlo");

} // namespace trevlo::alsa
