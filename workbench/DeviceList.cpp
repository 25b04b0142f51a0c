/*
 * Builds the device lists by pointing one port object at each device number in turn and reading
 * the name it then gives. Both lists go through Describe, which turns a device that fails into no
 * entry, so an entry's position in the list can differ from its Number.
 */
#include "DeviceList.h"

#include "Exception.h"
#include "MidiIn.h"
#include "MidiOut.h"
#include "MidiService.h"

#include <optional>

namespace {

template <typename Port> std::optional<TDeviceEntry> Describe(Port& port, std::int32_t number)
{
    try {
        port.SetDeviceID(number);
    } catch (const Exception&) {
        return std::nullopt;
    }
    // The name is read only once the port reports the requested number, so that number and name
    // belong together.
    if (port.DeviceID() != number)
        return std::nullopt;
    return TDeviceEntry{number, port.DeviceName()};
}

} // namespace

std::vector<TDeviceEntry> ListInputDevices()
{
    std::vector<TDeviceEntry> devices;
    TMidiInput port;
    const auto count = static_cast<std::int32_t>(midisvc::midiInGetNumDevs());
    for (std::int32_t i = 0; i < count; ++i)
        if (auto device = Describe(port, i))
            devices.push_back(std::move(*device));
    return devices;
}

std::vector<TDeviceEntry> ListOutputDevices()
{
    std::vector<TDeviceEntry> devices;
    TMidiOutput port;
    const auto count = static_cast<std::int32_t>(midisvc::midiOutGetNumDevs());
    if (count > 0)
        if (auto mapper = Describe(port, midisvc::MIDI_MAPPER))
            devices.push_back(std::move(*mapper));
    for (std::int32_t i = 0; i < count; ++i)
        if (auto device = Describe(port, i))
            devices.push_back(std::move(*device));
    return devices;
}
