#pragma once

#include <string>
#include <vector>

namespace trevlo::jack {

// A JACK MIDI port of another client as the server describes it.
struct JackPortInfo
{
    std::string fullName;             // "client:port", what connections are made to
    bool physical = false;            // a port of the server's own MIDI hardware
    std::vector<std::string> aliases; // the server's other names for it
};

// The names the device lists show, one per port, in the same order. Other programs' ports
// go by their full name ("jack_midiseq:out"), which carries no number of start order.
// Hardware ports ("system:midi_capture_1", numbered by the order the server found the
// cards) go by their first alias, which names the device. Client numbers that a bridge
// writes in brackets ("a2j:Midi Through [14] (capture): ...") are left out. Names that
// still collide get " #2", " #3" in list order.
[[nodiscard]] std::vector<std::string> JackDeviceNames(const std::vector<JackPortInfo>& ports);

} // namespace trevlo::jack
