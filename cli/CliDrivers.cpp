#include "CliDrivers.h"

#include "DriverRegistry.h"

void RegisterCliDrivers()
{
    // A client name of its own: in the JACK graph the command line is told apart from a
    // running Trevlo window, and its ports are "trevlo-cli Input" / "trevlo-cli Output", over
    // JACK "trevlo-cli:trevlo-cli Input" / "trevlo-cli:trevlo-cli Output".
    midisvc::RegisterPlatformDrivers(midisvc::BuiltInDriverService(), CliClientName);
}
