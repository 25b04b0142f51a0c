/*
 * Reads the running executable's own version text, with a placeholder when that comes back empty.
 */
#include "CliVersion.h"

#include "ExecutablePath.h"
#include "FileVersion.h"

std::string CliVersionLine()
{
    std::string version = ReadFileVersion(trevlo::version::RunningExecutablePath());
    if (version.empty())
        version = "(no version information)";
    return "trevlo-cli " + version;
}
