#pragma once

// The Loopback's input and output, as the window's benchmarks open them for the workbench.
#include "Loopback.h"
#include "MidiIn.h"
#include "MidiOut.h"
#include "MidiService.h"

#include <cstdint>

namespace bench {

template <typename Caps, typename GetCaps>
std::int32_t FindLoopback(std::uint32_t count, GetCaps getCaps)
{
    for (std::uint32_t id = 0; id < count; ++id) {
        Caps caps;
        if (getCaps(static_cast<std::int32_t>(id), caps) == 0 &&
            caps.szPname == midisvc::LoopbackName)
            return static_cast<std::int32_t>(id);
    }
    return NoDevice;
}

// Both ends of the Loopback opened; false when either does not open.
inline bool OpenLoopback(TMidiInput& input, TMidiOutput& output)
{
    input.SetDeviceID(
        FindLoopback<midisvc::MIDIINCAPS>(midisvc::midiInGetNumDevs(), midisvc::midiInGetDevCaps));
    output.SetDeviceID(FindLoopback<midisvc::MIDIOUTCAPS>(midisvc::midiOutGetNumDevs(),
                                                          midisvc::midiOutGetDevCaps));
    return input.Open() && output.Open();
}

} // namespace bench
