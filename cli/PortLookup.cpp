#include "PortLookup.h"

#include "DeviceName.h"
#include "Exception.h"

#include <charconv>
#include <optional>

namespace {

std::optional<std::int32_t> AsNumber(const std::string& text)
{
    std::int32_t number = 0;
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(text.data(), last, number);
    if (text.empty() || ec != std::errc() || end != last)
        return std::nullopt;
    return number;
}

TDeviceEntry Find(const std::vector<TDeviceEntry>& devices, const std::string& port,
                  const char* kind)
{
    if (const auto number = AsNumber(port)) {
        for (const TDeviceEntry& device : devices)
            if (device.Number == *number)
                return device;
        throw Exception(std::string("There is no MIDI ") + kind + " port number " + port +
                        " (trevlo-cli list shows the ports).");
    }
    for (const TDeviceEntry& device : devices)
        if (SameDeviceName(device.Name, port))
            return device;
    throw Exception(std::string("There is no MIDI ") + kind + " port named \"" + port +
                    "\" (trevlo-cli list shows the ports).");
}

} // namespace

TDeviceEntry FindInputDevice(const std::string& port)
{
    return Find(ListInputDevices(), port, "input");
}

TDeviceEntry FindOutputDevice(const std::string& port)
{
    return Find(ListOutputDevices(), port, "output");
}
