#pragma once

#include "MidiTransport.h"

#include <memory>

// The built-in Loopback: one input and one output, both named "Loopback". What goes out of
// the output arrives at the input, through the full driver core on both sides. With the
// input closed, bytes sent go nowhere, as on a cable with nothing at its end.
namespace midisvc {

inline constexpr const char* LoopbackName = "Loopback";

[[nodiscard]] std::unique_ptr<MidiTransport> CreateLoopbackTransport();

} // namespace midisvc
