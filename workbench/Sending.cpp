#include "Sending.h"

#include "ErrorText.h"
#include "Exception.h"
#include "HexText.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

void SendOneLine(int index, const QString& text, std::vector<std::uint8_t>& buffer, TSendPort& port)
{
    // A fresh start for every line, so a short line never carries bytes of the line before.
    std::fill_n(buffer.begin(), 4, std::uint8_t{0});
    const std::size_t count = HexLineToBytes(QStringView(text), buffer);
    if (count == 0)
        return;
    if (count <= 3) {
        port.SendShort(buffer[0], buffer[1], buffer[2]);
        return;
    }
    if (count > MaxLongMessageBytes)
        throw Exception("Line " + std::to_string(index + 1) + " holds " + std::to_string(count) +
                        " bytes; one message can carry at most " +
                        std::to_string(MaxLongMessageBytes) + ".");
    port.SendLong(buffer.data(), static_cast<std::uint16_t>(count));
}

} // namespace

void SendLines(const TPaneLines& pane, TSendPort& port, TStatusLine& status)
{
    if (port.IsClosed()) {
        status.SetText(QStringLiteral("You have not selected a midi-out port."));
        return;
    }
    try {
        // Grows past MaxLineBytes for a longer line, so no pair of a line is ever dropped.
        std::vector<std::uint8_t> buffer(MaxLineBytes);
        for (int i = 0; i < pane.LineCount(); ++i) {
            const QString line = pane.Line(i);
            if (line.isEmpty())
                continue;
            SendOneLine(i, line, buffer, port);
        }
    } catch (...) {
        status.SetText(CurrentErrorText());
        return;
    }
    status.SetText(QStringLiteral("Sys Ex was sent succesfully."));
}
