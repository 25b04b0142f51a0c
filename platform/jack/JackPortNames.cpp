#include "JackPortNames.h"

#include <cctype>
#include <map>

namespace trevlo::jack {
namespace {

// Removes every " [digits]" group.
std::string WithoutBracketNumbers(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ' && i + 2 < text.size() && text[i + 1] == '[') {
            std::size_t j = i + 2;
            while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])))
                ++j;
            if (j > i + 2 && j < text.size() && text[j] == ']') {
                i = j + 1;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

} // namespace

std::vector<std::string> JackDeviceNames(const std::vector<JackPortInfo>& ports)
{
    std::vector<std::string> names;
    names.reserve(ports.size());
    std::map<std::string, int> seen;
    for (const auto& port : ports) {
        std::string name = port.fullName;
        if (port.physical) {
            for (const auto& alias : port.aliases) {
                if (!alias.empty()) {
                    name = alias;
                    break;
                }
            }
        }
        name = WithoutBracketNumbers(name);
        const int n = ++seen[name];
        if (n > 1)
            name += " #" + std::to_string(n);
        names.push_back(std::move(name));
    }
    return names;
}

} // namespace trevlo::jack
