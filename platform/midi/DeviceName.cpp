/*
 * Compares device names loosely, builds the names of a client's own ports and tells repeated names
 * in a list apart.
 */
#include "DeviceName.h"

#include <map>

bool SameDeviceName(const std::string& a, const std::string& b)
{
    auto normal = [](const std::string& text) {
        std::string result;
        result.reserve(text.size());
        for (const char c : text) {
            if (c == ' ')
                continue;
            // Done by ASCII arithmetic, so the locale has no say in it.
            result.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
        }
        return result;
    };
    return normal(a) == normal(b);
}

std::string OwnInputName(const std::string& clientName)
{
    return clientName + " Input";
}

std::string OwnOutputName(const std::string& clientName)
{
    return clientName + " Output";
}

void NumberRepeatedNames(std::vector<std::string>& names)
{
    std::map<std::string, int> seen;
    for (auto& name : names) {
        // Counted under the name as it came, before any suffix: A, A, A becomes A, A #2, A #3.
        const int n = ++seen[name];
        if (n > 1)
            name += " #" + std::to_string(n);
    }
}
