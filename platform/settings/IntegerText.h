#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The text forms of integers in the settings. Reading is strict: the whole text must be a
// number, so a hand-edited value with stray characters falls back to the caller's default
// instead of turning into some half-parsed figure.
//
//   leading blanks, then  [+|-]decimal digits       within the signed 32-bit range
//                     or  $hex digits (1 to 8)        taken as a 32-bit pattern ("$FFFFFFFF" is -1)
//   a text beginning with "0x"/"0X" and longer than two characters reads as "$" + the rest.

[[nodiscard]] std::optional<std::int32_t> ParseIntegerText(std::string_view text) noexcept;

// Decimal, a minus sign for negative numbers, no leading zeros, no blanks.
[[nodiscard]] std::string FormatIntegerText(std::int32_t value);
