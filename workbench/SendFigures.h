#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The figures of a send as the window and the CLI tell them, numbers grouped by thousands
// ("65,536") so that a long dump reads at a glance.

[[nodiscard]] std::string GroupedNumber(std::uint64_t value);

// "Sending stopped after 12,288 of 65,536 bytes."
[[nodiscard]] std::string SendStoppedText(std::uint64_t sent, std::uint64_t total);

// "Sending 12,288 of 65,536 bytes, message 3 of 12, 0:14 left"; without the time when it is
// not known yet.
[[nodiscard]] std::string SendProgressText(std::uint64_t sent, std::uint64_t total,
                                           std::uint64_t message, std::uint64_t messages,
                                           std::optional<std::uint64_t> secondsLeft);
