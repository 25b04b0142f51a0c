#include "CliDrivers.h"

#include "DriverService.h"
#include "JackTransport.h"

void RegisterCliDrivers()
{
    // A client name of its own: in the JACK graph the command line is told apart from a
    // running Trevlo window, and its ports are "trevlo-cli:midi_in" / "trevlo-cli:midi_out".
    midisvc::BuiltInDriverService().Register(midisvc::DriverSlot::Jack,
                                             trevlo::jack::CreateJackTransport(CliJackClientName));
}
