#pragma once

#include <string>
#include <vector>

namespace trevlo::alsa {

// A sequencer port as the device lists show it.
struct AlsaPortName
{
    std::string Client; // the client's name, e.g. "Midi Through"
    std::string Port;   // the port's name, e.g. "Midi Through Port-0"
};

// Device names made of client and port names only, never their numbers, which change when
// devices are plugged in another order: a port whose name already begins with its client's
// name is shown by the port name alone, others as "client: port". Names that still collide
// (two interfaces of the same model) get " #2", " #3" in list order.
[[nodiscard]] std::vector<std::string> DeviceNames(const std::vector<AlsaPortName>& ports);

} // namespace trevlo::alsa
