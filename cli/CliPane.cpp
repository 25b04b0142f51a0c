#include "CliPane.h"

#include "CliSender.h"
#include "Exception.h"
#include "HexText.h"

TTextLines TTextLines::FromUtf8(const std::string& text)
{
    TTextLines lines;
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        lines.Add(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

void TTextLines::Add(const std::string& utf8Line)
{
    std::size_t length = utf8Line.size();
    if (length > 0 && utf8Line[length - 1] == '\r')
        --length;
    Lines_.push_back(QString::fromUtf8(utf8Line.data(), static_cast<qsizetype>(length)));
}

std::uint64_t TTextLines::SendBytes() const
{
    std::uint64_t total = 0;
    for (const QString& line : Lines_) {
        const std::size_t count = HexLineByteCount(QStringView(line));
        total += count >= 4 ? count : (count > 0 ? 3 : 0);
    }
    return total;
}

void TCliSendPort::SendShort(std::uint8_t status, std::uint8_t firstData, std::uint8_t secondData)
{
    if (!Sender_.SendShort(status, firstData, secondData, 3))
        throw Exception("Interrupted.");
}

void TCliSendPort::SendLong(const std::uint8_t* bytes, std::uint16_t count)
{
    if (!Sender_.SendLong(bytes, count))
        throw Exception("Interrupted.");
}

bool SendTextLines(const TTextLines& lines, TCliSender& sender)
{
    TCliSendPort port(sender);
    TKeptStatus status;
    SendLines(lines, port, status);
    if (sender.Interrupted())
        return false;
    if (!status.Succeeded())
        throw Exception(status.Text().toStdString());
    return true;
}
