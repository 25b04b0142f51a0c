#pragma once

#include "OutputPacer.h"

#include <string>

// The pacing of each output device, kept in the settings under the device's name, so that it
// follows the instrument wherever its number moves. Section "Pacing/<name>", values "PauseMs"
// and "BytesPerSecond" (text, decimal). '/', '\' and '%' in a name are written %2F, %5C, %25.

// The most a stored value may say; beyond it (or below 0, or not a number) reads as 0.
inline constexpr std::int32_t MaxStoredPauseMs = 60'000;
inline constexpr std::int32_t MaxStoredBytesPerSecond = 100'000'000;

// No pacing for a device with nothing stored, and for a store that cannot be read.
[[nodiscard]] midisvc::OutputPacing ReadStoredPacing(const std::string& keyPath,
                                                     const std::string& deviceName) noexcept;
// Throws ESettingsError when the values cannot be stored.
void WriteStoredPacing(const std::string& keyPath, const std::string& deviceName,
                       const midisvc::OutputPacing& pacing);

// The section that holds a device's pacing.
[[nodiscard]] std::string PacingSection(const std::string& deviceName);
