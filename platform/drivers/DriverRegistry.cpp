#include "DriverRegistry.h"

#ifdef TREVLO_DRIVERS_WINMM
#include "WinmmTransport.h"
#else
#include "AlsaTransport.h"
#include "JackTransport.h"
#endif

#include <array>
#include <memory>

namespace midisvc {

namespace {

struct TDriverEntry
{
    DriverSlot Slot;
    std::unique_ptr<MidiTransport> (*Create)(const char* clientName);
};

// This platform's drivers, registered in this order.
#ifdef TREVLO_DRIVERS_WINMM
constexpr std::array Drivers{
    TDriverEntry{DriverSlot::Winmm,
                 [](const char*) { return trevlo::winmm::CreateWinmmTransport(); }},
};
#else
constexpr std::array Drivers{
    // No sequencer on this machine: an empty slot, no device, no time spent.
    TDriverEntry{DriverSlot::Alsa,
                 [](const char* name) { return trevlo::alsa::CreateAlsaTransport(name); }},
    TDriverEntry{DriverSlot::Jack,
                 [](const char* name) { return trevlo::jack::CreateJackTransport(name); }},
};
#endif

} // namespace

void RegisterPlatformDrivers(DriverService& service, const char* clientName)
{
    for (const TDriverEntry& driver : Drivers)
        service.Register(driver.Slot, driver.Create(clientName));
}

} // namespace midisvc
