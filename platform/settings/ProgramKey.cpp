/*
 * Settings paths are built by plain concatenation, so a backslash inside a program name adds
 * another key level.
 */
#include "ProgramKey.h"

std::string ProgramRegPath(const std::string& programName)
{
    return "Harvik\\" + programName;
}

std::string SoftwareKey(const std::string& regPath)
{
    return "\\Software\\" + regPath;
}

std::string ProgramSettingsKey(const std::string& programName)
{
    return SoftwareKey(ProgramRegPath(programName));
}
