/*
 * Locates the checksum byte of a System Exclusive message and computes the value it should hold.
 * FindChecksum tests the framing and the 7-bit rule first, then hands over to FindChecksumInClean,
 * which picks a layout matcher by the maker byte. The matchers report a place and an expected
 * value but never compare it with the byte present; that is left to the caller.
 */
#include "Checksum.h"

namespace {

constexpr std::uint8_t Roland = 0x41;
constexpr std::uint8_t Yamaha = 0x43;
constexpr std::uint8_t DataSet = 0x12;
constexpr std::uint8_t DataRequest = 0x11;
constexpr std::size_t MaxModelBytes = 4;

// Overflow on a huge dump does no harm: unsigned wraps at a multiple of 128, so the remainder both
// schemes use stays right.
unsigned Sum(std::span<const std::uint8_t> bytes) noexcept
{
    unsigned sum = 0;
    for (const std::uint8_t b : bytes)
        sum += b;
    return sum;
}

// A message to be judged: F0 ... F7 with nothing but 7-bit bytes between.
bool IsCleanSysEx(std::span<const std::uint8_t> m) noexcept
{
    if (m.size() < 2 || m.front() != 0xF0 || m.back() != 0xF7)
        return false;
    for (std::size_t i = 1; i + 1 < m.size(); ++i)
        if (m[i] & 0x80)
            return false;
    return true;
}

std::optional<TChecksumPlace> AddressAndData(std::span<const std::uint8_t> m) noexcept
{
    // F0 41 dev model... cmd body... sum F7. Longer model IDs are written with leading zero
    // bytes, so the model ends at its first non-zero byte or after four bytes.
    std::size_t i = 3;
    std::size_t modelBytes = 0;
    // The bound keeps the last two bytes, checksum and F7, out of the model. Model 00 00 16 stops
    // at 16 with i = 6, the command's position.
    while (i + 2 < m.size() && modelBytes < MaxModelBytes) {
        ++modelBytes;
        if (m[i++] != 0)
            break;
    }
    if (modelBytes == 0 || i >= m.size())
        return std::nullopt;
    const std::size_t command = i;
    if (m[command] != DataSet && m[command] != DataRequest)
        return std::nullopt;
    const std::size_t first = command + 1;
    const std::size_t sum = m.size() - 2;
    // At least one address byte before the checksum.
    if (sum <= first)
        return std::nullopt;
    return TChecksumPlace{TChecksumScheme::AddressAndData, sum,
                          AddressDataChecksum(m.subspan(first, sum - first)), command};
}

std::optional<TChecksumPlace> ByteCount(std::span<const std::uint8_t> m) noexcept
{
    // F0 43 0n format countMSB countLSB data(count) sum F7
    constexpr std::size_t Header = 6;
    if (m.size() < Header + 2 || (m[2] & 0xF0) != 0)
        return std::nullopt;
    const std::uint8_t format = m[3];
    const std::size_t count = (std::size_t{m[4]} << 7) | m[5];
    // The count must fit the length exactly: 20 00 means 4096 data bytes, so 4104 in all.
    // Otherwise the message has no checksum place, rather than a bad checksum.
    if (m.size() != Header + count + 2)
        return std::nullopt;
    const std::size_t sum = m.size() - 2;
    const bool voice32 = format == 0x09 && m[4] == 0x20 && m[5] == 0x00;
    const bool voice1 = format == 0x00 && m[4] == 0x01 && m[5] == 0x1B;
    // Starting at 4 takes the two count bytes into the sum; starting at 6 leaves them out.
    const std::size_t first = voice32 || voice1 ? Header : 4;
    return TChecksumPlace{TChecksumScheme::ByteCount, sum,
                          ByteCountChecksum(m.subspan(first, sum - first)), 0};
}

} // namespace

std::uint8_t AddressDataChecksum(std::span<const std::uint8_t> bytes) noexcept
{
    // The outer remainder turns 128 into 0 when the sum is a multiple of 128.
    return static_cast<std::uint8_t>((128 - Sum(bytes) % 128) % 128);
}

std::uint8_t ByteCountChecksum(std::span<const std::uint8_t> bytes) noexcept
{
    return static_cast<std::uint8_t>((0u - Sum(bytes)) & 0x7F);
}

std::optional<TChecksumPlace> FindChecksum(std::span<const std::uint8_t> message) noexcept
{
    if (!IsCleanSysEx(message))
        return std::nullopt;
    return FindChecksumInClean(message);
}

std::optional<TChecksumPlace> FindChecksumInClean(std::span<const std::uint8_t> message) noexcept
{
    // Four bytes cover the maker byte read here and the matchers' own length tests do the rest.
    if (message.size() < 4)
        return std::nullopt;
    switch (message[1]) {
    case Roland:
        return AddressAndData(message);
    case Yamaha:
        return ByteCount(message);
    default:
        return std::nullopt;
    }
}
