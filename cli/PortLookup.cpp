#include "PortLookup.h"

#include "CliCommands.h"
#include "CliDrivers.h"
#include "DeviceName.h"
#include "Exception.h"

#include <charconv>
#include <optional>
#include <string_view>

namespace {

std::optional<std::int32_t> AsNumber(const std::string& text)
{
    std::int32_t number = 0;
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(text.data(), last, number);
    // The whole text must be a number: "2" gives 2 and "-1" gives -1, while "2x", "+2" or a value
    // beyond 32 bits is searched for as a name.
    if (text.empty() || ec != std::errc() || end != last)
        return std::nullopt;
    return number;
}

// Up to 1.0.1.16 our own JACK ports were listed as "Trevlo Input" / "Trevlo Output" whatever
// program owned them; scripts that name them so still find them, told the new name, for one
// release. A device that really has the old name (a Trevlo window over ALSA) comes first.
std::optional<TDeviceEntry> FormerOwnName(const std::vector<TDeviceEntry>& devices,
                                          const std::string& port, bool input)
{
    const std::string former = input ? "Trevlo Input" : "Trevlo Output";
    if (!SameDeviceName(port, former))
        return std::nullopt;
    const std::string now = input ? OwnInputName(CliClientName) : OwnOutputName(CliClientName);
    // The old name was the JACK port's; with an ALSA one beside it the list says which.
    for (const std::string& name : {now + " (JACK)", now}) {
        for (const TDeviceEntry& device : devices) {
            if (device.Name == name) {
                ReportCliError("warning: \"" + port + "\" is now called \"" + device.Name +
                               "\"; the old name will not be found in the next release.");
                return device;
            }
        }
    }
    return std::nullopt;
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
    if (const auto own = FormerOwnName(devices, port, std::string_view(kind) == "input"))
        return *own;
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
