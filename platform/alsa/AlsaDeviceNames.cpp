/*
 * Trims each port's client and port names, joins them into one label, then numbers repeats over
 * the finished list; List matches results to endpoints by index.
 */
#include "AlsaDeviceNames.h"

#include "DeviceName.h"

namespace trevlo::alsa {

namespace {

std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    // For " Midi " first is 1 and the last non-space is 4, giving length 4.
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

std::vector<std::string> DeviceNames(const std::vector<AlsaPortName>& ports)
{
    std::vector<std::string> names;
    names.reserve(ports.size());
    for (const auto& p : ports) {
        const std::string client = Trimmed(p.Client);
        const std::string port = Trimmed(p.Port);
        std::string name;
        // When both names are blank, the result is an empty string.
        if (port.empty())
            name = client;
        else if (client.empty() || port.starts_with(client))
            name = port;
        else
            name = client + ": " + port;
        names.push_back(std::move(name));
    }
    NumberRepeatedNames(names);
    return names;
}

} // namespace trevlo::alsa
