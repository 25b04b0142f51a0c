#include "HexText.h"

namespace {

constexpr std::string_view HexDigits = "0123456789ABCDEF";

// Longest dump line before it is closed: 84 byte texts of three characters.
constexpr std::size_t MaxDumpLineChars = 250;

// Position of c in the digit table after lower-case ASCII letters are raised, or -1.
constexpr int DigitValue(char32_t c) noexcept
{
    if (c >= U'a' && c <= U'z')
        c = c - U'a' + U'A';
    if (c >= U'0' && c <= U'9')
        return static_cast<int>(c - U'0');
    if (c >= U'A' && c <= U'F')
        return static_cast<int>(c - U'A') + 10;
    return -1;
}

template <typename Char> bool PairToByte(Char first, Char second, std::uint8_t& value) noexcept
{
    const int high = DigitValue(static_cast<char32_t>(first));
    const int low = DigitValue(static_cast<char32_t>(second));
    if (high < 0 || low < 0)
        return false;
    value = static_cast<std::uint8_t>(high * 16 + low);
    return true;
}

char16_t Unit(QChar c) noexcept
{
    return c.unicode();
}
unsigned char Unit(char c) noexcept
{
    return static_cast<unsigned char>(c);
}

// Walks the grid of pairs and hands every good byte to put; put answers whether to go on.
template <typename Line, typename Put> void ForEachLineByte(Line line, Put&& put)
{
    const std::size_t length = static_cast<std::size_t>(line.size());
    for (std::size_t position = 0; position + 1 < length; position += 3) {
        std::uint8_t value = 0;
        if (PairToByte(Unit(line[position]), Unit(line[position + 1]), value) && !put(value))
            return;
    }
}

template <typename Line> std::size_t CountBytes(Line line) noexcept
{
    std::size_t count = 0;
    ForEachLineByte(line, [&count](std::uint8_t) {
        ++count;
        return true;
    });
    return count;
}

template <typename Line> std::size_t ToFixedBuffer(Line line, TLineBuffer& buffer) noexcept
{
    std::size_t count = 0;
    ForEachLineByte(line, [&](std::uint8_t value) {
        buffer[count++] = value;
        return count < buffer.size();
    });
    return count;
}

template <typename Line> std::size_t ToVector(Line line, std::vector<std::uint8_t>& buffer)
{
    std::size_t count = 0;
    ForEachLineByte(line, [&](std::uint8_t value) {
        if (count < buffer.size())
            buffer[count] = value;
        else
            buffer.push_back(value);
        ++count;
        return true;
    });
    return count;
}

void AppendByteText(std::string& line, std::uint8_t value)
{
    line += HexDigits[value >> 4];
    line += HexDigits[value & 0x0F];
}

} // namespace

bool HexPairToByte(std::string_view text, std::uint8_t& value) noexcept
{
    return text.size() >= 2 && PairToByte(Unit(text[0]), Unit(text[1]), value);
}

bool HexPairToByte(QStringView text, std::uint8_t& value) noexcept
{
    return text.size() >= 2 && PairToByte(Unit(text[0]), Unit(text[1]), value);
}

std::size_t HexLineByteCount(std::string_view line) noexcept
{
    return CountBytes(line);
}
std::size_t HexLineByteCount(QStringView line) noexcept
{
    return CountBytes(line);
}

std::size_t HexLineToBytes(std::string_view line, TLineBuffer& buffer) noexcept
{
    return ToFixedBuffer(line, buffer);
}

std::size_t HexLineToBytes(QStringView line, TLineBuffer& buffer) noexcept
{
    return ToFixedBuffer(line, buffer);
}

std::size_t HexLineToBytes(std::string_view line, std::vector<std::uint8_t>& buffer)
{
    return ToVector(line, buffer);
}

std::size_t HexLineToBytes(QStringView line, std::vector<std::uint8_t>& buffer)
{
    return ToVector(line, buffer);
}

void BytesToHexLines(std::span<const std::uint8_t> bytes, const TAddLine& addLine)
{
    std::string line;
    line.reserve(MaxDumpLineChars + 3);
    for (const std::uint8_t value : bytes) {
        AppendByteText(line, value);
        line += ' ';
        if (value == 0xF7 || line.size() > MaxDumpLineChars) {
            addLine(line);
            line.clear();
        }
    }
    if (!line.empty())
        addLine(line);
}

void BytesToHexLines(const std::uint8_t* bytes, std::size_t count, const TAddLine& addLine)
{
    if (count == 0)
        return;
    BytesToHexLines(std::span<const std::uint8_t>(bytes, count), addLine);
}

std::string ShortMessageLine(std::uint8_t status, std::uint8_t firstData, std::uint8_t secondData)
{
    std::string line;
    line.reserve(8);
    AppendByteText(line, status);
    line += ' ';
    AppendByteText(line, firstData);
    line += ' ';
    AppendByteText(line, secondData);
    return line;
}
