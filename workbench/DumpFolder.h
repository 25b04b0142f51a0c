#pragma once

#include <QDateTime>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Dumps cut out of what an input receives, each written to a .syx file of its own in a folder
// as soon as it ends: a dump is the SysEx messages that arrive with no pause longer than the
// gap between them. What is not SysEx (notes, clock, active sensing) is no part of a dump.
class TDumpFolder
{
public:
    // Throws Exception when folder is not a folder that exists.
    TDumpFolder(const QString& folder, int gapMs);

    // Bytes in the pieces they arrived in; nowMs from a clock that only goes forward.
    void Take(const std::uint8_t* bytes, std::size_t count, std::int64_t nowMs);
    // Writes the dump that has been quiet for longer than the gap. Answers the path of the
    // file written, empty when none was. Throws Exception when it cannot be written (the dump
    // is kept, and tried again at the next call).
    [[nodiscard]] QString Poll(std::int64_t nowMs);
    // Writes the dump under way, whatever the time; empty when there is none.
    [[nodiscard]] QString Flush();

    [[nodiscard]] std::size_t FilesWritten() const noexcept { return Written_; }
    // A dump ended (by the gap or Flush) inside a SysEx: its rest never came.
    [[nodiscard]] bool CutShort() const noexcept { return CutShort_; }

private:
    QString Write();

    QString Folder_;
    int GapMs_;
    std::vector<std::uint8_t> Dump_;
    bool InSysEx_ = false;
    std::int64_t LastMs_ = 0;
    QDateTime Started_;
    std::size_t Written_ = 0;
    bool CutShort_ = false;
};

// "2026-12-30 20-15-03 Roland data-set": the time and what the first message is, with
// nothing in it that a file system refuses or that leads to another folder.
[[nodiscard]] QString DumpFileStem(const QDateTime& when, const std::vector<std::uint8_t>& dump);

// text with '/', '\', ':', '*', '?', '"', '<', '>', '|' and control characters replaced by
// '_', blanks at the ends and dots at the start taken away; "dump" when nothing is left.
[[nodiscard]] QString SafeFileNamePart(const QString& text);
