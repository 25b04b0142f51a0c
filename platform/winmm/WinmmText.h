#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Text conversions between winmm's UTF-16 and the UTF-8 the rest of the program speaks. Free of
// <windows.h> so that they build and are tested anywhere.
namespace trevlo::winmm {

// UTF-16 code units as UTF-8; an unpaired surrogate becomes U+FFFD. Stops at the first 0,
// as a fixed-size name field ends there.
[[nodiscard]] std::string Utf8FromUtf16(std::u16string_view text);

} // namespace trevlo::winmm
