#include "CliVersion.h"

// Temporary until the version block lands: the same project version, from the build.
std::string CliVersionLine()
{
    return std::string("trevlo-cli ") + TREVLO_CLI_TEMP_VERSION;
}
