#include "Outgoing.h"

#include "CliFiles.h"
#include "CliSender.h"
#include <algorithm>
#include <limits>

namespace {

// The port takes a long message of up to 65,535 bytes; a longer SysEx goes out as several
// long messages in a row, which the driver sends as one continuous stream.
constexpr std::size_t MaxLongMessage = std::numeric_limits<std::uint16_t>::max();

} // namespace

void TOutgoing::AddLong(const std::uint8_t* bytes, std::size_t count)
{
    while (count > 0) {
        const std::size_t piece = std::min(count, MaxLongMessage);
        Messages_.push_back({Bytes_.size(), piece, true});
        Bytes_.insert(Bytes_.end(), bytes, bytes + piece);
        bytes += piece;
        count -= piece;
    }
}

void TOutgoing::AddShort(const std::uint8_t* bytes, std::size_t count)
{
    Messages_.push_back({Bytes_.size(), count, false});
    Bytes_.insert(Bytes_.end(), bytes, bytes + count);
}

TOutgoing TOutgoing::FromFiles(const std::vector<std::string>& files)
{
    TOutgoing out;
    for (const std::string& name : files) {
        const std::vector<std::uint8_t> bytes = ReadWholeFile(name);
        std::size_t start = 0;
        const auto flush = [&](std::size_t end) {
            if (end <= start)
                return;
            const bool sysex = bytes[start] == 0xF0;
            // A few bytes between dumps (a program change, say) go out as the short message
            // they are, like a line of one to three bytes in the outgoing pane.
            if (!sysex && end - start <= 3)
                out.AddShort(bytes.data() + start, end - start);
            else
                out.AddLong(bytes.data() + start, end - start);
            start = end;
        };
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == 0xF0)
                flush(i);
            else if (bytes[i] == 0xF7)
                flush(i + 1);
        }
        flush(bytes.size());
    }
    return out;
}

bool TOutgoing::SendTo(TCliSender& sender) const
{
    for (const TMessage& message : Messages_) {
        const std::uint8_t* bytes = Bytes_.data() + message.Offset;
        if (message.Long) {
            if (!sender.SendLong(bytes, static_cast<std::uint16_t>(message.Count)))
                return false;
        } else {
            // Missing data bytes go out as 0, as Send does with a short line; the core sends
            // as many bytes as the status byte says.
            const std::uint8_t first = message.Count > 1 ? bytes[1] : 0;
            const std::uint8_t second = message.Count > 2 ? bytes[2] : 0;
            if (!sender.SendShort(bytes[0], first, second, message.Count))
                return false;
        }
    }
    return true;
}
