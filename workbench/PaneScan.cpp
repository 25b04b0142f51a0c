/*
 * Turns a pane's text into bytes and messages, and maps bytes back to places in the text. PaneScan
 * joins the bytes of the lines in order and notes where each line begins; those starts then let
 * LineOf tie a message, and PlaceOfByte a single byte, to a line. A scan describes the pane as it
 * was read, so PlaceOfByte needs the same text still in place.
 */
#include "PaneScan.h"

#include "HexText.h"

#include <algorithm>

namespace {

bool IsHexDigit(QChar c) noexcept
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F') || (u >= u'a' && u <= u'f');
}

} // namespace

int TPaneScan::LineOf(std::size_t offset) const
{
    const auto after = std::upper_bound(LineStart.begin(), LineStart.end(), offset);
    return static_cast<int>(after - LineStart.begin()) - 1;
}

bool LineIsOffGrid(QStringView line) noexcept
{
    return LineIsOffGrid(line, HexLineByteCount(line));
}

bool LineIsOffGrid(QStringView line, std::size_t byteCount) noexcept
{
    std::size_t digits = 0;
    for (const QChar c : line)
        digits += IsHexDigit(c) ? 1 : 0;
    // Each byte read accounts for two digits, so three digits against one byte means a digit was
    // missed.
    return digits != 2 * byteCount;
}

int ByteColumn(QStringView line, std::size_t index) noexcept
{
    std::size_t count = 0;
    std::uint8_t value = 0;
    for (qsizetype position = 0; position + 1 < line.size(); position += 3) {
        if (HexPairToByte(line.sliced(position), value)) {
            if (count == index)
                return static_cast<int>(position);
            ++count;
        }
    }
    return -1;
}

TPaneScan PaneScan(const TPaneLines& pane)
{
    TPaneScan result;
    const int lines = pane.LineCount();
    result.LineStart.reserve(static_cast<std::size_t>(lines) + 1);
    std::vector<bool> offGrid(static_cast<std::size_t>(lines), false);
    std::vector<std::uint8_t> buffer;
    for (int i = 0; i < lines; ++i) {
        result.LineStart.push_back(result.Bytes.size());
        const QString text = pane.Line(i);
        const std::size_t count = HexLineToBytes(QStringView(text), buffer);
        result.Bytes.insert(result.Bytes.end(), buffer.begin(),
                            buffer.begin() + static_cast<std::ptrdiff_t>(count));
        offGrid[static_cast<std::size_t>(i)] = LineIsOffGrid(text, count);
    }
    // The closing entry gives the last line an end, like the others.
    result.LineStart.push_back(result.Bytes.size());
    result.Messages = ScanBytes(result.Bytes);

    for (TScannedMessage& message : result.Messages) {
        // An empty message has no last byte; at offset 0 the subtraction below would wrap.
        if (message.Length == 0)
            continue;
        const int first = result.LineOf(message.Offset);
        const int last = result.LineOf(message.Offset + message.Length - 1);
        if (first != last)
            message.Problems |= ProblemSplitOverLines;
        for (int line = first; line <= last; ++line)
            if (offGrid[static_cast<std::size_t>(line)])
                message.Problems |= ProblemOffGrid;
    }
    // A line off its grid that yields no byte at all belongs to no message; the text around
    // it is still worth a look, but there is no row to flag.
    return result;
}

TTextPlace PlaceOfByte(const TPaneScan& scan, const TPaneLines& pane, std::size_t offset)
{
    if (scan.Bytes.empty())
        return {};
    if (offset >= scan.Bytes.size()) {
        const int line = scan.LineOf(scan.Bytes.size() - 1);
        const QString text = pane.Line(line);
        const std::size_t index =
            scan.Bytes.size() - 1 - scan.LineStart[static_cast<std::size_t>(line)];
        // Two past the last byte's first digit is just behind its pair.
        return {line, ByteColumn(text, index) + 2};
    }
    const int line = scan.LineOf(offset);
    const QString text = pane.Line(line);
    const std::size_t index = offset - scan.LineStart[static_cast<std::size_t>(line)];
    return {line, std::max(0, ByteColumn(text, index))};
}
