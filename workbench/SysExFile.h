#pragma once

#include "PaneLines.h"

#include <QString>

#include <QFile>
#include <QSaveFile>

#include <cstddef>
#include <cstdint>

// The largest .syx file Open loads: 64 MiB, about 800,000 dump lines, which the pane takes in
// about three seconds and some 600 MB of memory. A larger file would cost the pane more than
// a desktop can spare; it is refused with a message and the pane is left as it was.
inline constexpr std::int64_t MaxLoadBytes = 64 * 1024 * 1024;

// Appends the bytes of the file as dump lines at the end of the pane and reports on the status
// line. A file of any length up to MaxLoadBytes loads, 0 included; its bytes are not examined,
// unless it begins as a MIDI file: then its SysEx messages are loaded, whatever its name.
// On any failure the status line shows its text and the pane is unchanged. Answers whether
// the file was loaded.
bool LoadSysExFile(const QString& fileName, TPaneLines& pane, TStatusLine& status);

// Writes exactly the bytes of the pane's lines, in line order and with nothing between them.
// The file is written beside the target and replaces it only once complete: when a write
// fails, the file that was there before is still there, unchanged. A pane that holds no byte
// writes no file, and the status line says so with the pane's name ("Midi Out"). A line off
// its grid is saved as the grid reads it, and the status line names the first such line.
// A name ending in .mid or .midi gets a MIDI file of those bytes instead, spaced as the
// output would send them. Answers whether the file was written.
struct TMidiFileSpacing
{
    std::uint32_t PauseMs = 0;
    std::uint32_t BytesPerSecond = 0;
};
bool SaveSysExFile(const QString& fileName, const TPaneLines& pane, TStatusLine& status,
                   const TMidiFileSpacing& spacing = {},
                   const QString& paneName = QStringLiteral("Midi Out"));

// A .syx file written the way Save As writes it, for a caller that has its bytes in pieces: a
// FIFO or a device is written in place, an ordinary file beside the target, replacing it only
// at Commit. Failures throw Exception with Save As's texts.
class TSysExFileWriter
{
public:
    explicit TSysExFileWriter(const QString& fileName);
    TSysExFileWriter(const TSysExFileWriter&) = delete;
    TSysExFileWriter& operator=(const TSysExFileWriter&) = delete;

    void Write(const std::uint8_t* bytes, std::size_t count);
    // Without Commit the file that was there before stays as it was.
    void Commit();

private:
    QString fileName_;
    bool inPlace_;
    QSaveFile replacement_;
    QFile special_;
};
