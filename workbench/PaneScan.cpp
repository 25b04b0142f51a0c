#include "PaneScan.h"

#include "HexText.h"

#include <algorithm>

int TPaneScan::LineOf(std::size_t offset) const
{
    const auto after = std::upper_bound(LineStart.begin(), LineStart.end(), offset);
    return static_cast<int>(after - LineStart.begin()) - 1;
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
        offGrid[static_cast<std::size_t>(i)] = FindGridFault(QStringView(text)).has_value();
    }
    result.LineStart.push_back(result.Bytes.size());
    result.Messages = ScanBytes(result.Bytes);

    for (TScannedMessage& message : result.Messages) {
        if (message.Length == 0)
            continue;
        const int first = result.LineOf(message.Offset);
        // A message over several lines goes out whole (Send keeps a SysEx open across lines),
        // so only a line that reads as other bytes than it shows is a problem here.
        const int last = result.LineOf(message.Offset + message.Length - 1);
        for (int line = first; line <= last; ++line)
            if (offGrid[static_cast<std::size_t>(line)])
                message.Problems |= ProblemOffGrid;
    }
    // A line off its grid that yields no byte at all belongs to no message; Send refuses it
    // all the same, so the message it stands after (or, at the top, before) carries the flag.
    for (int line = 0; line < lines; ++line) {
        const std::size_t start = result.LineStart[static_cast<std::size_t>(line)];
        if (!offGrid[static_cast<std::size_t>(line)] || result.Messages.empty() ||
            start != result.LineStart[static_cast<std::size_t>(line) + 1])
            continue;
        const std::size_t near = start > 0 ? start - 1 : 0;
        auto holder = std::upper_bound(
            result.Messages.begin(), result.Messages.end(), near,
            [](std::size_t offset, const TScannedMessage& m) { return offset < m.Offset; });
        if (holder != result.Messages.begin())
            --holder;
        holder->Problems |= ProblemOffGrid;
    }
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
