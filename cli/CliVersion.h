#pragma once

#include <string>

// "trevlo-cli " + the FileVersion text of this executable's own version block, read back
// from the file as the splash window reads the program's.
[[nodiscard]] std::string CliVersionLine();
