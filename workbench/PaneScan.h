#pragma once

#include "DumpScan.h"
#include "PaneLines.h"

#include <QStringView>

#include <cstddef>
#include <cstdint>
#include <vector>

// A pane's text seen as its messages: the bytes that Send and Save As read from its lines,
// cut into messages, with the problem that only the text shows: a line that its grid reads as
// other bytes than it shows (FindGridFault), which Send refuses.
struct TPaneScan
{
    std::vector<std::uint8_t> Bytes;
    std::vector<TScannedMessage> Messages;
    // Byte offset where line i's bytes begin; one entry more than the pane has lines.
    std::vector<std::size_t> LineStart;

    // The line that holds the byte at offset (offset < Bytes.size()).
    [[nodiscard]] int LineOf(std::size_t offset) const;
};

// Where a byte stands in the text: its line and the column of its first digit.
struct TTextPlace
{
    int Line = 0;
    int Column = 0;
};

[[nodiscard]] TPaneScan PaneScan(const TPaneLines& pane);

// The column of the line's byte number index (0-based) on its grid; -1 when it has fewer.
[[nodiscard]] int ByteColumn(QStringView line, std::size_t index) noexcept;

// The text place of the byte at offset; offset == Bytes.size() gives the end of the last line
// that holds a byte.
[[nodiscard]] TTextPlace PlaceOfByte(const TPaneScan& scan, const TPaneLines& pane,
                                     std::size_t offset);
