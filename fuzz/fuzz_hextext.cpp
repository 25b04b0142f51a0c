// Properties of the hex byte text under arbitrary input:
//  - any bytes survive BytesToHexLines then HexLineToBytes unchanged, every line on the grid,
//    1 to 84 bytes, an F7 only as the last byte;
//  - any text as a line never writes past the fixed line buffer, the fixed form stores a
//    prefix of what the growable form keeps, and the count says how many bytes the line holds.
#include "HexText.h"

#include <QString>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void RoundTrip(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> back;
    auto fixed = std::make_unique<TLineBuffer>();
    BytesToHexLines(data, size, [&](const std::string& line) {
        Check(!line.empty() && line.size() <= 252 && line.size() % 3 == 0);
        const std::size_t n = HexLineToBytes(std::string_view(line), *fixed);
        Check(n * 3 == line.size());
        for (std::size_t i = 0; i + 1 < n; ++i)
            Check((*fixed)[i] != 0xF7);
        Check(n == 84 || (*fixed)[n - 1] == 0xF7 || back.size() + n == size);
        back.insert(back.end(), fixed->begin(), fixed->begin() + static_cast<std::ptrdiff_t>(n));
    });
    Check(back.size() == size && (size == 0 || std::memcmp(back.data(), data, size) == 0));
}

void ParseLine(const std::uint8_t* data, std::size_t size)
{
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    // Exactly the buffer on the heap, so that a write past it is caught.
    auto fixed = std::make_unique<TLineBuffer>();
    fixed->fill(0xA5);
    const std::size_t fixedCount = HexLineToBytes(line, *fixed);

    constexpr std::uint8_t canary = 0x3C;
    std::vector<std::uint8_t> grown(8, canary);
    const std::size_t total = HexLineToBytes(line, grown);

    Check(fixedCount == std::min(total, MaxLineBytes));
    Check(HexLineByteCount(line) == total);
    Check(std::memcmp(fixed->data(), grown.data(), fixedCount) == 0);
    for (std::size_t i = fixedCount; i < MaxLineBytes; ++i)
        Check((*fixed)[i] == 0xA5);
    Check(grown.size() == std::max<std::size_t>(total, 8));
    for (std::size_t i = total; i < grown.size(); ++i)
        Check(grown[i] == canary);
    Check(total <= (size + 1) / 3);

    // The pane's text form gives the same bytes as its Latin-1 spelling.
    const QString text = QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
    std::vector<std::uint8_t> fromText;
    Check(HexLineToBytes(QStringView(text), fromText) == total);
    Check(std::equal(fromText.begin(), fromText.end(), grown.begin()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    RoundTrip(data, size);
    ParseLine(data, size);
    return 0;
}
