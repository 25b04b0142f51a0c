#pragma once

#include <string>
#include <vector>

// Whether two device names name the same device: equal once the letters A to Z are made lower
// case and every space is removed (all other bytes must match), so a name typed on a command
// line or edited into the settings file still finds its device.
[[nodiscard]] bool SameDeviceName(const std::string& a, const std::string& b);

// The names of a program's own input and output ("Trevlo Input", "trevlo-cli Output"): one
// name for each over every transport, made from the name the program asks of the server, not
// the one a second instance is given, so the settings of any window find their ports.
[[nodiscard]] std::string OwnInputName(const std::string& clientName);
[[nodiscard]] std::string OwnOutputName(const std::string& clientName);

// Gives names that repeat an earlier one in the list " #2", " #3"..., in list order, so two
// interfaces of the same model can both be picked and each keeps its name between runs.
void NumberRepeatedNames(std::vector<std::string>& names);
