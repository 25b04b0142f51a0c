/*
 * Converts settings text to signed 32-bit integers and back. The prefix picks the hex or the
 * decimal reader, and the chosen reader must use up all the remaining text or the result is
 * nullopt.
 */
#include "IntegerText.h"

namespace {

bool IsBlank(char c) noexcept
{
    return c == ' ' || c == '\t';
}

int HexValue(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::int32_t> ParseHex(std::string_view digits) noexcept
{
    // Eight digits fill the 32 bits; a ninth would push the first one out. Leading zeros count
    // too, so "$000000001" is refused.
    if (digits.empty() || digits.size() > 8)
        return std::nullopt;
    std::uint32_t pattern = 0;
    for (const char c : digits) {
        const int v = HexValue(c);
        if (v < 0)
            return std::nullopt;
        pattern = (pattern << 4) | static_cast<std::uint32_t>(v);
    }
    return static_cast<std::int32_t>(pattern);
}

std::optional<std::int32_t> ParseDecimal(std::string_view text) noexcept
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // One past the magnitude of INT32_MIN, so that "-2147483648" fits and "2147483648" does not.
    constexpr std::int64_t limit = std::int64_t{1} << 31;
    std::int64_t magnitude = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        // Checked after each digit, so magnitude is at most 2^31 before the next multiplication
        // and the 64-bit sum cannot overflow, however long the text.
        if (magnitude > limit)
            return std::nullopt;
    }
    if (!negative && magnitude == limit)
        return std::nullopt;
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

} // namespace

std::optional<std::int32_t> ParseIntegerText(std::string_view text) noexcept
{
    // Tested before blanks are skipped, so " 0x10" goes to the decimal reader and fails at the
    // 'x', while " $10" gives 16.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return ParseHex(text.substr(2));
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    if (!text.empty() && text.front() == '$')
        return ParseHex(text.substr(1));
    return ParseDecimal(text);
}

std::string FormatIntegerText(std::int32_t value)
{
    return std::to_string(value);
}
