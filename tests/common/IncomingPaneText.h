#pragma once

#include "HexText.h"
#include "IncomingPane.h"

#include <QByteArray>

#include <vector>

// The incoming pane's bytes as its text shows them, line by line through the hex grid: what a
// user who copied the pane's text would get back.
inline QByteArray PaneBytes(const TIncomingPane& pane)
{
    QByteArray bytes;
    std::vector<std::uint8_t> buffer(MaxLineBytes);
    for (int line = 0; line < pane.LineCount(); ++line) {
        const QString text = pane.Bytes().LineText(line);
        const std::size_t count = HexLineToBytes(QStringView(text), buffer);
        bytes.append(reinterpret_cast<const char*>(buffer.data()), static_cast<qsizetype>(count));
    }
    return bytes;
}
