#include "CliDrivers.h"

#include "DriverService.h"
#ifdef TREVLO_CLI_HAVE_WINMM
#include "WinmmTransport.h"
#else
#include "JackTransport.h"
#endif

#ifdef TREVLO_CLI_HAVE_ALSA
#include "AlsaTransport.h"
#endif

void RegisterCliDrivers()
{
    midisvc::DriverService& service = midisvc::BuiltInDriverService();
#ifdef TREVLO_CLI_HAVE_ALSA
    // No sequencer on this machine: an empty slot, no device, no time spent.
    service.Register(midisvc::DriverSlot::Alsa, trevlo::alsa::CreateAlsaTransport(CliClientName));
#endif
    // A client name of its own: in the JACK graph the command line is told apart from a
    // running Trevlo window, and its ports are "trevlo-cli Input" / "trevlo-cli Output", over
    // JACK "trevlo-cli:trevlo-cli Input" / "trevlo-cli:trevlo-cli Output".
#ifdef TREVLO_CLI_HAVE_WINMM
    service.Register(midisvc::DriverSlot::Winmm, trevlo::winmm::CreateWinmmTransport());
#else
    service.Register(midisvc::DriverSlot::Jack, trevlo::jack::CreateJackTransport(CliClientName));
#endif
}
