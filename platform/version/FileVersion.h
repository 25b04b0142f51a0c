#pragma once

#include <string>

// The FileVersion text of the version block of the file at path, or "" when it has none.
// The window's program information and trevlo-cli --version both read it.
[[nodiscard]] std::string ReadFileVersion(const std::string& path);
