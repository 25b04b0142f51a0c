/*
 * Collects incoming SysEx bytes into one dump and writes it to a new .syx file once the stream
 * pauses. Take fills the buffer and notes the time, Poll writes when the gap has passed, and Flush
 * writes without waiting. Messages that follow each other within the gap share one file.
 */
#include "DumpFolder.h"

#include "DumpScan.h"
#include "Exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

TDumpFolder::TDumpFolder(const QString& folder, int gapMs) : Folder_(folder), GapMs_(gapMs)
{
    if (!QFileInfo(folder).isDir())
        throw Exception(("There is no folder " + folder + " to write the dumps to.").toStdString());
}

void TDumpFolder::Take(const std::uint8_t* bytes, std::size_t count, std::int64_t nowMs)
{
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = bytes[i];
        if (byte == 0xF0) {
            // Only the F0 that opens an empty dump sets the start time, which later names the
            // file.
            if (Dump_.empty())
                Started_ = QDateTime::currentDateTime();
            else if (InSysEx_)
                CutShort_ = true; // the one before never got its F7: kept as it came
            InSysEx_ = true;
        } else if (!InSysEx_ || byte >= 0xF8) {
            continue; // not SysEx: real-time bytes between a SysEx's bytes are not its data
        } else if (byte >= 0x80 && byte != 0xF7) {
            InSysEx_ = false; // another status byte ended it without an F7
            CutShort_ = true;
            continue;
        }
        Dump_.push_back(byte);
        // Only kept bytes move this time, so a running MIDI clock does not hold a finished dump
        // open.
        LastMs_ = nowMs;
        if (byte == 0xF7)
            InSysEx_ = false;
    }
}

QString TDumpFolder::Poll(std::int64_t nowMs)
{
    // The pause must exceed the gap: with a gap of 500 and the last byte at 1000, a poll at 1500
    // waits and one at 1501 writes.
    if (Dump_.empty() || nowMs - LastMs_ <= GapMs_)
        return {};
    return Write();
}

QString TDumpFolder::Flush()
{
    return Dump_.empty() ? QString() : Write();
}

QString TDumpFolder::Write()
{
    if (InSysEx_)
        CutShort_ = true;
    const QString stem = DumpFileStem(Started_, Dump_);
    const QDir folder(Folder_);
    // NewOnly refuses a name that exists at the moment of the open, also one that another
    // program created a moment ago: no dump ever replaces a file.
    for (int n = 1;; ++n) {
        QString path =
            folder.filePath(stem + (n == 1 ? QString() : QStringLiteral(" %1").arg(n)) + ".syx");
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // A taken name leads to the next number, "stem.syx" and then "stem 2.syx"; another
            // failure to open throws at once.
            if (file.exists() && n < 10000)
                continue;
            throw Exception(
                ("Could not open " + path + " (" + file.errorString() + ")").toStdString());
        }
        const auto size = static_cast<qint64>(Dump_.size());
        // The flush brings out errors of buffered writing while the dump is still in memory.
        if (file.write(reinterpret_cast<const char*>(Dump_.data()), size) != size ||
            !file.flush()) {
            const QString reason = file.errorString();
            file.close();
            file.remove();
            throw Exception(("Error while writing to " + path + " (" + reason + ")").toStdString());
        }
        file.close();
        // Cleared only after success: when a write throws, the bytes stay for the next Poll or
        // Flush.
        Dump_.clear();
        InSysEx_ = false;
        ++Written_;
        return path;
    }
}

QString DumpFileStem(const QDateTime& when, const std::vector<std::uint8_t>& dump)
{
    QString what;
    const std::vector<TScannedMessage> messages = ScanBytes(dump);
    const auto first = std::find_if(messages.begin(), messages.end(),
                                    [](const TScannedMessage& m) { return m.IsSysEx(); });
    if (first != messages.end()) {
        what = QString::fromUtf8(MakerName(*first));
        if (const char* kind = KindName(first->Kind))
            what += ' ' + QString::fromUtf8(kind);
    }
    const QString stem = when.toString(QStringLiteral("yyyy-MM-dd HH-mm-ss"));
    return what.isEmpty() ? stem : stem + ' ' + SafeFileNamePart(what);
}

QString SafeFileNamePart(const QString& text)
{
    QString safe;
    for (const QChar c : text) {
        const bool refused =
            c.unicode() < 0x20 || c.unicode() == 0x7F || QStringLiteral("/\\:*?\"<>|").contains(c);
        safe += refused ? QChar('_') : c;
    }
    safe = safe.trimmed();
    // Leading dots would hide the file on Unix systems; a text of ".." ends up empty and becomes
    // "dump".
    while (safe.startsWith('.'))
        safe.remove(0, 1);
    return safe.isEmpty() ? QStringLiteral("dump") : safe;
}
