#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The MIDI devices present now, as the device menus list them.

struct TDeviceEntry
{
    std::int32_t Number;
    std::string Name;
};

// The input devices by number, as the Midi In menu lists them: a device that cannot
// describe itself is left out.
[[nodiscard]] std::vector<TDeviceEntry> ListInputDevices();
// The output devices, the mapper (-1) first when there is any device, as the Midi Out menu
// lists them.
[[nodiscard]] std::vector<TDeviceEntry> ListOutputDevices();
