#include "SysExFile.h"

#include "ByteSource.h"
#include "ErrorText.h"
#include "Exception.h"
#include "HexText.h"
#include "SmfFile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void Fail(const QString& text)
{
    throw Exception(text.toStdString());
}

QByteArray ReadWholeFile(const QString& fileName)
{
    const QString cannotOpen = QStringLiteral("Could not open ") + fileName;
    try {
        TByteSource file(fileName.toLocal8Bit().toStdString());
        // A FIFO or a device has no size to read up to: whatever it sends would be lost
        // behind a "loaded" report of what had come so far.
        if (!file.IsRegularFile())
            Fail(cannotOpen);
        const qint64 size = file.Size();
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
        qint64 got = 0;
        while (got < size) {
            const std::size_t n =
                file.Read(block.data() + got, static_cast<std::size_t>(size - got));
            if (n == 0)
                break;
            got += static_cast<qint64>(n);
        }
        if (got != size)
            Fail(QStringLiteral("Error while reading ") + fileName + QStringLiteral(" from disk."));
        return block;
    } catch (const EByteSourceError& error) {
        if (error.Kind == EByteSourceError::TKind::Read)
            Fail(QStringLiteral("Error while reading ") + fileName + QStringLiteral(" from disk."));
        Fail(cannotOpen);
    }
}

// Saved files and scripts rely on the lenient reading of a line off its grid, so Save As keeps
// it; the user is told once where the text and the file part.
class TOffGridNote
{
public:
    void Look(int index, const QString& line)
    {
        const auto fault = FindGridFault(QStringView(line));
        if (!fault)
            return;
        if (lines_++ == 0)
            first_ = GridFaultText(static_cast<std::uint64_t>(index) + 1, *fault);
    }
    // Empty when every line was on its grid; else a sentence that goes before the success.
    [[nodiscard]] QString Text() const
    {
        if (lines_ == 0)
            return {};
        QString text = QString::fromStdString(first_);
        text[0] = text[0].toUpper();
        if (lines_ > 1)
            text += QStringLiteral(" (%1 lines are off the grid)").arg(lines_);
        return text + QStringLiteral(": saved as the grid reads it. ");
    }

private:
    std::size_t lines_ = 0;
    std::string first_;
};

// The dump lines of bytes handed to the pane a block at a time: a large file never exists as
// one more whole text beside the pane's own, nor as a string per line.
void AppendDumpLines(std::span<const std::uint8_t> bytes, TPaneLines& pane)
{
    constexpr std::size_t Block = 64 * 1024;
    // Room for a block's text after the start of a line that the block before left open
    // (fewer than 84 byte texts).
    constexpr std::size_t OpenLine = 84 * 3;
    std::string text(OpenLine + THexLineFormatter::Capacity(Block) + 1, '\0');
    THexLineFormatter formatter;
    std::size_t open = 0;
    for (std::size_t at = 0; at < bytes.size(); at += Block) {
        const std::size_t count = std::min(Block, bytes.size() - at);
        const bool last = at + count == bytes.size();
        std::size_t written = open + formatter.Format(bytes.subspan(at, count), text.data() + open);
        if (last)
            written += formatter.Finish(text.data() + written);
        // The pane takes whole lines; a line still open goes on with the next block.
        const std::size_t lineFeed = std::string_view(text.data(), written).rfind('\n');
        const std::size_t whole = lineFeed == std::string_view::npos ? 0 : lineFeed + 1;
        if (whole > 0)
            pane.AppendText(std::string_view(text.data(), whole));
        open = written - whole;
        std::memmove(text.data(), text.data() + whole, open);
    }
}

} // namespace

bool LoadSysExFile(const QString& fileName, TPaneLines& pane, TStatusLine& status)
{
    try {
        const QByteArray block = ReadWholeFile(fileName);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(block.constData());
        const auto size = static_cast<std::size_t>(block.size());
        std::vector<std::uint8_t> sysex;
        TSmfLeftOut leftOut;
        // Every SysEx is read before the pane changes, so a broken file appends nothing.
        if (StartsAsSmf(bytes, size))
            sysex = SmfSysExBytes(bytes, size, fileName.toStdString(), &leftOut);
        {
            TPaneUpdate update(pane);
            try {
                if (StartsAsSmf(bytes, size))
                    AppendDumpLines({sysex.data(), sysex.size()}, pane);
                else
                    AppendDumpLines({bytes, size}, pane);
            } catch (...) {
                update.Discard();
                throw;
            }
        }
        const std::string note = LeftOutText(leftOut);
        status.SetText(
            (note.empty() ? QString() : QString::fromStdString(note) + QStringLiteral(". ")) +
            fileName + QStringLiteral(" was loaded succesfully."));
        return true;
    } catch (...) {
        status.SetText(CurrentErrorText());
        return false;
    }
}

TSysExFileWriter::TSysExFileWriter(const QString& fileName)
    : fileName_(fileName), replacement_(fileName), special_(fileName)
{
    // A FIFO or a device (a raw MIDI port, /dev/null) is written in place: writing beside it
    // and renaming would put a plain file where the node stood, and nothing would reach the
    // reader or the device. Ordinary files are replaced only once complete.
    const QFileInfo target(fileName);
    inPlace_ = target.exists() && !target.isFile() && !target.isDir();
    const bool opened = inPlace_ ? special_.open(QIODevice::WriteOnly | QIODevice::Unbuffered)
                                 : replacement_.open(QIODevice::WriteOnly);
    if (!opened)
        Fail(QStringLiteral("Could not open ") + fileName);
}

void TSysExFileWriter::Write(const std::uint8_t* bytes, std::size_t count)
{
    if (count == 0)
        return;
    QFileDevice& file =
        inPlace_ ? static_cast<QFileDevice&>(special_) : static_cast<QFileDevice&>(replacement_);
    if (file.write(reinterpret_cast<const char*>(bytes), static_cast<qint64>(count)) !=
        static_cast<qint64>(count))
        Fail(QStringLiteral("Error while writing to ") + fileName_);
}

void TSysExFileWriter::Commit()
{
    if (inPlace_) {
        special_.close();
        if (special_.error() != QFileDevice::NoError)
            Fail(QStringLiteral("Error while writing to ") + fileName_);
    } else if (!replacement_.commit()) {
        // Until commit succeeds the old file stands; a failed commit removes the new one.
        Fail(QStringLiteral("Error while writing to ") + fileName_);
    }
}

bool SaveSysExFile(const QString& fileName, const TPaneLines& pane, TStatusLine& status,
                   const TMidiFileSpacing& spacing, const QString& paneName)
{
    try {
        const bool midi = IsSmfFileName(fileName.toStdString());
        // Opened at the first byte: a pane without any writes no file at all, rather than an
        // empty one that looks like a backup.
        std::optional<TSysExFileWriter> file;
        // A MIDI file's events and times are made from all the bytes at once.
        std::vector<std::uint8_t> midiBytes;
        // Grows past MaxLineBytes for a longer line, so no pair of a line is ever dropped.
        std::vector<std::uint8_t> buffer(MaxLineBytes);
        TOffGridNote offGrid;
        for (int i = 0; i < pane.LineCount(); ++i) {
            const QString line = pane.Line(i);
            if (line.isEmpty())
                continue;
            offGrid.Look(i, line);
            const std::size_t count = HexLineToBytes(QStringView(line), buffer);
            if (count == 0)
                continue;
            if (midi) {
                midiBytes.insert(midiBytes.end(), buffer.begin(),
                                 buffer.begin() + static_cast<std::ptrdiff_t>(count));
                continue;
            }
            if (!file)
                file.emplace(fileName);
            file->Write(buffer.data(), count);
        }
        if (!file && midiBytes.empty()) {
            status.SetText(
                QStringLiteral("Nothing was saved: the %1 pane holds no bytes.").arg(paneName));
            return false;
        }
        if (midi) {
            const std::vector<std::uint8_t> smf = SmfOfBytes(
                midiBytes.data(), midiBytes.size(), spacing.PauseMs, spacing.BytesPerSecond);
            file.emplace(fileName);
            file->Write(smf.data(), smf.size());
        }
        file->Commit();
        status.SetText(offGrid.Text() + fileName + QStringLiteral(" was saved succesfully."));
        return true;
    } catch (...) {
        status.SetText(CurrentErrorText());
        return false;
    }
}
