#pragma once

#include "FileVersion.h"

#include <string>

// Program information: the program's name (the settings key's last component) and the
// FileVersion text of the executable's own version block. Strings of 8-bit characters;
// positions count from 1, 0 means "not found".

extern std::string ProgramName;
extern std::string ProgramVersion;

// Fills ProgramVersion from the running executable while it is empty.
void LoadProgramVersion();
int LastCharPos(char c, const std::string& text);
std::string VersionMainPart();
std::string VersionBuildPart();
std::string StripExtension(const std::string& text);

// Module initialisation of General: runs before the main window's module sets its name.
void GeneralInitialization();
void GeneralFinalization();
