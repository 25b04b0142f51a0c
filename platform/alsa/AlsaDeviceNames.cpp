#include "AlsaDeviceNames.h"

#include <map>

namespace trevlo::alsa {

namespace {

std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

std::vector<std::string> DeviceNames(const std::vector<AlsaPortName>& ports)
{
    std::vector<std::string> names;
    names.reserve(ports.size());
    std::map<std::string, int> seen;
    for (const auto& p : ports) {
        const std::string client = Trimmed(p.Client);
        const std::string port = Trimmed(p.Port);
        std::string name;
        if (port.empty())
            name = client;
        else if (client.empty() || port.starts_with(client))
            name = port;
        else
            name = client + ": " + port;
        const int n = ++seen[name];
        if (n > 1)
            name += " #" + std::to_string(n);
        names.push_back(std::move(name));
    }
    return names;
}

} // namespace trevlo::alsa
