#pragma once

#include "PaneLines.h"
#include "SysExFile.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// What the incoming pane holds: the received bytes themselves and where its lines break, not
// their text. A long event's bytes make dump lines (a line ends after an F7 or after its 84th
// byte, and every event starts a new line); a short message makes one short-message line of
// three bytes. The text of a line is made when it is drawn or copied, so a capture costs
// about its own size in memory instead of several times that as text.
//
// A long event's block is kept as it came from the port where it is big enough to be worth
// its own allocation; smaller ones are packed together.
class TReceivedBytes
{
public:
    TReceivedBytes() = default;
    ~TReceivedBytes();
    TReceivedBytes(const TReceivedBytes&) = delete;
    TReceivedBytes& operator=(const TReceivedBytes&) = delete;

    // Takes over block (from AllocBlock, count bytes used; nullptr when count is 0) as one
    // long event's dump lines. Answers the lines added.
    int AdoptDump(std::uint8_t* block, std::size_t count);
    // The same for bytes the store copies.
    int AppendDump(const std::uint8_t* data, std::size_t count);
    void AppendShort(std::uint8_t status, std::uint8_t firstData, std::uint8_t secondData);
    void Clear() noexcept;
    // Drops every line from line on (line <= LineCount()).
    void Truncate(int line) noexcept;

    [[nodiscard]] int LineCount() const noexcept { return static_cast<int>(lines_.size()); }
    [[nodiscard]] std::uint64_t ByteCount() const noexcept { return bytes_; }
    [[nodiscard]] std::span<const std::uint8_t> LineBytes(int line) const noexcept;
    // A short-message line shows its bytes with a space between them and none after;
    // a dump line has a space after every byte.
    [[nodiscard]] bool IsShortLine(int line) const noexcept { return lines_[Index(line)].Short; }
    [[nodiscard]] int TextLength(int line) const noexcept;
    // The line's text from column from up to column to, appended to out.
    void AppendText(int line, int from, int to, QString& out) const;
    [[nodiscard]] QString LineText(int line) const;
    // Replaces the line's byte number index (a fixed checksum); the text keeps its length.
    void SetByte(int line, int index, std::uint8_t value) noexcept;

    // Heap bytes the store holds, for the figures.
    [[nodiscard]] std::size_t HeldBytes() const noexcept;

private:
    struct TSegment
    {
        std::uint8_t* Data;
        std::uint32_t Size;
        std::uint32_t Capacity;
    };
    struct TLine
    {
        std::uint32_t Segment;
        std::uint32_t Offset : 24;
        std::uint32_t Length : 7;
        std::uint32_t Short : 1;
    };
    static std::size_t Index(int line) noexcept { return static_cast<std::size_t>(line); }
    // Room for count more bytes at the end of the packing segment.
    std::uint32_t PackingRoom(std::size_t count);
    int AddDumpLines(std::uint32_t segment, std::uint32_t offset, std::size_t count);

    std::vector<TSegment> segments_;
    std::vector<TLine> lines_;
    // The segment that small events are copied into; -1 when there is none yet.
    int packing_ = -1;
    std::uint64_t bytes_ = 0;
};

// Save Midi In As: writes the received bytes as they are, as Save As writes the outgoing
// pane's (the same file writer, texts and MIDI file choice), without making their text.
bool SaveReceivedBytes(const QString& fileName, const TReceivedBytes& bytes, TStatusLine& status,
                       const TMidiFileSpacing& spacing = {});
