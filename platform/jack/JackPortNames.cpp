/*
 * Builds one display name per port: the full name or, for hardware, the first alias that is not
 * empty, then without bracketed numbers, and numbered where names still repeat.
 */
#include "JackPortNames.h"

#include "DeviceName.h"

#include <cctype>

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
            // Needs at least one digit and the closing bracket: "Through [14] (capture)" becomes
            // "Through (capture)", while " []" and " [a]" stay.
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
        names.push_back(std::move(name));
    }
    // Must come last: names that differed only in their bracketed number are equal once it is cut.
    NumberRepeatedNames(names);
    return names;
}

} // namespace trevlo::jack
