#include "SysExFile.h"

#include "ErrorText.h"
#include "Exception.h"
#include "HexText.h"

#include <QByteArray>
#include <QFile>
#include <QSaveFile>

#include <new>
#include <vector>

namespace {

[[noreturn]] void Fail(const QString& text)
{
    throw Exception(text.toStdString());
}

QByteArray ReadWholeFile(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("Could not open ") + fileName);
    const qint64 size = file.size();
    if (size > MaxLoadBytes)
        Fail(QStringLiteral("%1 is too large to load: %2 bytes, at most %3.")
                 .arg(fileName)
                 .arg(size)
                 .arg(MaxLoadBytes));
    QByteArray block;
    try {
        block.resize(size);
    } catch (const std::bad_alloc&) {
        Fail(QStringLiteral("Not enough memory to load ") + fileName);
    }
    if (size > 0 && file.read(block.data(), size) != size)
        Fail(QStringLiteral("Error while reading ") + fileName + QStringLiteral(" from disk."));
    return block;
}

} // namespace

void LoadSysExFile(const QString& fileName, TPaneLines& pane, TStatusLine& status)
{
    try {
        const QByteArray block = ReadWholeFile(fileName);
        {
            TPaneUpdate update(pane);
            try {
                BytesToHexLines(reinterpret_cast<const std::uint8_t*>(block.constData()),
                                static_cast<std::size_t>(block.size()),
                                [&pane](const std::string& line) { pane.AppendLine(line); });
            } catch (...) {
                update.Discard();
                throw;
            }
        }
        status.SetText(fileName + QStringLiteral(" was loaded succesfully."));
    } catch (...) {
        status.SetText(CurrentErrorText());
    }
}

void SaveSysExFile(const QString& fileName, const TPaneLines& pane, TStatusLine& status)
{
    try {
        QSaveFile file(fileName);
        if (!file.open(QIODevice::WriteOnly))
            Fail(QStringLiteral("Could not open ") + fileName);
        const QString writeError = QStringLiteral("Error while writing to ") + fileName;
        // Grows past MaxLineBytes for a longer line, so no pair of a line is ever dropped.
        std::vector<std::uint8_t> buffer(MaxLineBytes);
        for (int i = 0; i < pane.LineCount(); ++i) {
            const QString line = pane.Line(i);
            if (line.isEmpty())
                continue;
            const std::size_t count = HexLineToBytes(QStringView(line), buffer);
            if (count > 0 && file.write(reinterpret_cast<const char*>(buffer.data()),
                                        static_cast<qint64>(count)) != static_cast<qint64>(count))
                Fail(writeError);
        }
        // Until commit succeeds the old file stands; a failed commit removes the new one.
        if (!file.commit())
            Fail(writeError);
        status.SetText(fileName + QStringLiteral(" was saved succesfully."));
    } catch (...) {
        status.SetText(CurrentErrorText());
    }
}
