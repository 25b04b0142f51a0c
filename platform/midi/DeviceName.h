#pragma once

#include <string>
#include <vector>

// Whether two device names name the same device: equal once the letters A to Z are made lower
// case and every space is removed (all other bytes must match), so a name typed on a command
// line or edited into the settings file still finds its device.
[[nodiscard]] bool SameDeviceName(const std::string& a, const std::string& b);

// Gives names that repeat an earlier one in the list " #2", " #3"..., in list order, so two
// interfaces of the same model can both be picked and each keeps its name between runs.
void NumberRepeatedNames(std::vector<std::string>& names);
