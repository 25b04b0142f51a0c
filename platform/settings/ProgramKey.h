#pragma once

#include <string>

// Where the program keeps its settings: on Windows the registry key
// HKEY_CURRENT_USER\Software\Harvik\<program name>, elsewhere the file
// ~/.config/Harvik/<program name>.conf. Every path to them is made here, so the window, its
// device menus and the command line read and write the same place.

// The program's own name, the last part of its key.
inline constexpr const char* ProgramTitle = "Tolmar's Trevlo";

// The path below "\Software\" of the program called programName ("Harvik\" + programName):
// what a device menu's RegPath holds.
[[nodiscard]] std::string ProgramRegPath(const std::string& programName = ProgramTitle);

// The key of a settings path below "\Software\" (a RegPath), as a settings store opens it.
[[nodiscard]] std::string SoftwareKey(const std::string& regPath);

// The key that a settings store opens for it: "\Software\Harvik\" + programName.
[[nodiscard]] std::string ProgramSettingsKey(const std::string& programName = ProgramTitle);
