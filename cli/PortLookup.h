#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The MIDI devices as trevlo-cli shows and finds them.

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

// The device a PORT argument stands for: a number from the list, or a name matched as the
// saved settings match names (SameDeviceName: letter case and spaces do not count); the first
// entry of the list that matches wins. Throws Exception with one line when none matches.
[[nodiscard]] TDeviceEntry FindInputDevice(const std::string& port);
[[nodiscard]] TDeviceEntry FindOutputDevice(const std::string& port);
