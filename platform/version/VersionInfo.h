#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Reading an executable's version block back from its file: the stand-in for the Windows
// version API (GetFileVersionInfo, VerQueryValue).

namespace trevlo::version {

// The version block of the ELF file at path, or an empty vector when the file cannot be read,
// is not an ELF file, or carries no well-formed block. Nothing in the file is trusted: every
// size and offset is checked against the file before it is used.
[[nodiscard]] std::vector<std::uint8_t> ReadVersionBlock(const std::string& path);

// The value stored under key in block (key compared ignoring ASCII case), or nothing.
[[nodiscard]] std::optional<std::span<const std::uint8_t>>
QueryVersionValue(std::span<const std::uint8_t> block, std::string_view key);

} // namespace trevlo::version
