#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// The two checksum schemes that most makers' bulk dumps use. Both work on one complete
// System Exclusive message, F0 to F7, and judge it only when its bytes have the scheme's shape.

enum class TChecksumScheme : std::uint8_t
{
    // F0 41 dev model(1 to 4 bytes) 12|11 address... data... sum F7: the sum of address and
    // data bytes plus the checksum is 0 modulo 128.
    AddressAndData,
    // F0 43 0n format countMSB countLSB data... sum F7: the count bytes, the data and the
    // checksum add up to 0 modulo 128 (the data alone for the older 32-voice and single-voice
    // formats).
    ByteCount,
};

struct TChecksumPlace
{
    TChecksumScheme Scheme;
    // Position of the checksum byte inside the message.
    std::size_t Offset;
    // The checksum byte that the rule asks for.
    std::uint8_t Expected;
    // Where the address-and-data scheme's command byte sits (11 or 12); the model ID ends
    // before it. 0 for the byte-count scheme.
    std::size_t CommandOffset;
};

// The scheme that the message's shape matches, with the checksum it should carry; nothing
// when no scheme applies (or the message is not a complete, clean System Exclusive message).
[[nodiscard]] std::optional<TChecksumPlace>
FindChecksum(std::span<const std::uint8_t> message) noexcept;

// (128 - (sum mod 128)) mod 128 over the bytes.
[[nodiscard]] std::uint8_t AddressDataChecksum(std::span<const std::uint8_t> bytes) noexcept;
// The low 7 bits of minus the sum of the bytes. Over 7-bit bytes it equals the sum above;
// kept apart so each scheme reads as its makers write it.
[[nodiscard]] std::uint8_t ByteCountChecksum(std::span<const std::uint8_t> bytes) noexcept;

// The same for a message already known to be F0 ... F7 with only 7-bit bytes between; it
// spares a second pass over a long dump.
[[nodiscard]] std::optional<TChecksumPlace>
FindChecksumInClean(std::span<const std::uint8_t> message) noexcept;
