#pragma once

#include "DeviceList.h"

#include <string>

// The MIDI devices as trevlo-cli finds them from its PORT arguments.

// The device a PORT argument stands for: a number from the list, or a name matched as the
// saved settings match names (SameDeviceName: letter case and spaces do not count); the first
// entry of the list that matches wins. Throws Exception with one line when none matches.
[[nodiscard]] TDeviceEntry FindInputDevice(const std::string& port);
[[nodiscard]] TDeviceEntry FindOutputDevice(const std::string& port);
