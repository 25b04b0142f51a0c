/*
 * Stores received MIDI bytes in heap segments and keeps a small record per line that points into
 * them, so text is made only when asked for. Long events come in through AdoptDump or AppendDump
 * and are cut into lines by AddDumpLines; short messages go through AppendShort. Small events
 * share one packing segment, which is closed as soon as a bigger block is adopted, so segments and
 * lines stand in the same order. Truncate depends on that order. SaveReceivedBytes walks the lines
 * and writes their bytes to a file.
 */
#include "ReceivedBytes.h"

#include "ErrorText.h"
#include "SmfFile.h"
#include "midshare.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

// Events this big keep the block they came in, cut to their size; smaller ones would cost
// more in allocation overhead than their bytes, and are copied into a shared segment.
constexpr std::size_t AdoptFrom = 256;
// Room for 2730 short messages of three bytes before the next segment is needed.
constexpr std::uint32_t PackingCapacity = 8192;
// The most bytes of a dump line: 84 byte texts of three characters are the first above 250.
constexpr int DumpLineBytes = 84;

constexpr char Digits[] = "0123456789ABCDEF";

} // namespace

TReceivedBytes::~TReceivedBytes()
{
    Clear();
}

void TReceivedBytes::Clear() noexcept
{
    for (TSegment& segment : segments_)
        ReleaseBlock(segment.Data);
    segments_.clear();
    // clear() alone keeps the vector's capacity; this asks for it back, so an emptied store does
    // not go on holding the memory of a big capture.
    segments_.shrink_to_fit();
    lines_.clear();
    lines_.shrink_to_fit();
    packing_ = -1;
    bytes_ = 0;
}

void TReceivedBytes::Truncate(int line) noexcept
{
    if (line >= LineCount())
        return;
    if (line <= 0) {
        Clear();
        return;
    }
    for (auto it = lines_.begin() + line; it != lines_.end(); ++it)
        bytes_ -= it->Length;
    lines_.resize(Index(line));
    const TLine& last = lines_.back();
    // Segments stand in line order, so those behind the last kept line's segment hold dropped
    // lines only and can be freed from the back.
    while (segments_.size() > last.Segment + 1) {
        ReleaseBlock(segments_.back().Data);
        segments_.pop_back();
    }
    // The dropped bytes at the end of the kept segment no longer count as used; if it is the
    // packing segment, the next small event overwrites them.
    segments_.back().Size = last.Offset + last.Length;
    if (packing_ >= static_cast<int>(segments_.size()))
        packing_ = -1;
}

int TReceivedBytes::AdoptDump(std::uint8_t* block, std::size_t count)
{
    if (count == 0 || !block) {
        void* raw = block;
        ReleaseBlock(raw);
        return 0;
    }
    if (count < AdoptFrom) {
        const int added = AppendDump(block, count);
        void* raw = block;
        ReleaseBlock(raw);
        return added;
    }
    // The buffer was as big as the port's; what the event did not fill goes back at once.
    if (void* cut = ShrinkBlock(block, count))
        block = static_cast<std::uint8_t*>(cut);
    // A packing segment before it is closed: segments stay in line order.
    if (packing_ >= 0) {
        TSegment& packing = segments_[static_cast<std::size_t>(packing_)];
        if (void* cut = ShrinkBlock(packing.Data, packing.Size)) {
            packing.Data = static_cast<std::uint8_t*>(cut);
            packing.Capacity = packing.Size;
        }
        packing_ = -1;
    }
    // Until the push succeeds no segment owns the block, so it is released here before the
    // exception goes on.
    try {
        segments_.push_back(
            {block, static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(count)});
    } catch (...) {
        void* raw = block;
        ReleaseBlock(raw);
        throw;
    }
    return AddDumpLines(static_cast<std::uint32_t>(segments_.size() - 1), 0, count);
}

// Answers the index of a segment with count bytes free. With 8190 of 8192 bytes used, a short
// message does not fit in the last two, so that segment is cut to 8190 and a new one begins; an
// event is never split over two segments.
std::uint32_t TReceivedBytes::PackingRoom(std::size_t count)
{
    if (packing_ >= 0) {
        const TSegment& packing = segments_[static_cast<std::size_t>(packing_)];
        if (packing.Capacity - packing.Size >= count)
            return static_cast<std::uint32_t>(packing_);
        if (void* cut = ShrinkBlock(packing.Data, packing.Size)) {
            segments_[static_cast<std::size_t>(packing_)].Data = static_cast<std::uint8_t*>(cut);
            segments_[static_cast<std::size_t>(packing_)].Capacity = packing.Size;
        }
        packing_ = -1;
    }
    const auto capacity = static_cast<std::uint32_t>(std::max<std::size_t>(count, PackingCapacity));
    // Reserved before the allocation so that the push_back below cannot throw and leak the new
    // block.
    segments_.reserve(segments_.size() + 1);
    void* block = std::malloc(capacity);
    if (!block)
        throw std::bad_alloc();
    segments_.push_back({static_cast<std::uint8_t*>(block), 0, capacity});
    packing_ = static_cast<int>(segments_.size() - 1);
    return static_cast<std::uint32_t>(packing_);
}

int TReceivedBytes::AppendDump(const std::uint8_t* data, std::size_t count)
{
    if (count == 0)
        return 0;
    const std::uint32_t segment = PackingRoom(count);
    // Taken only after PackingRoom, which may grow segments_ and move its elements.
    TSegment& target = segments_[segment];
    const std::uint32_t offset = target.Size;
    std::copy_n(data, count, target.Data + offset);
    target.Size += static_cast<std::uint32_t>(count);
    return AddDumpLines(segment, offset, count);
}

void TReceivedBytes::AppendShort(std::uint8_t status, std::uint8_t firstData,
                                 std::uint8_t secondData)
{
    // Makes room for the line first, so the push_back below cannot fail once the bytes are in the
    // segment.
    lines_.reserve(lines_.size() + 1);
    const std::uint32_t segment = PackingRoom(3);
    TSegment& target = segments_[segment];
    const std::uint32_t offset = target.Size;
    target.Data[offset] = status;
    target.Data[offset + 1] = firstData;
    target.Data[offset + 2] = secondData;
    target.Size += 3;
    lines_.push_back({segment, offset, 3, 1});
    bytes_ += 3;
}

// Makes lines for count bytes already in the segment. An event of 100 bytes with its only F7 at
// the end gives lines of 84 and 16 bytes. The length limit also keeps each length within the 7
// bits of TLine::Length.
int TReceivedBytes::AddDumpLines(std::uint32_t segment, std::uint32_t offset, std::size_t count)
{
    const std::uint8_t* data = segments_[segment].Data + offset;
    int added = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t length = i + 1 - start;
        // The last byte of the event ends its line even without an F7, so the next event starts on
        // a new one.
        if (data[i] != 0xF7 && length < DumpLineBytes && i + 1 < count)
            continue;
        lines_.push_back({segment, static_cast<std::uint32_t>(offset + start),
                          static_cast<std::uint32_t>(length), 0});
        ++added;
        start = i + 1;
    }
    bytes_ += count;
    return added;
}

// The line must exist; it is not checked. The span points into the segment, whose block may move
// or be freed when the store changes, so use it before the next append, Truncate or Clear.
std::span<const std::uint8_t> TReceivedBytes::LineBytes(int line) const noexcept
{
    const TLine& l = lines_[Index(line)];
    return {segments_[l.Segment].Data + l.Offset, l.Length};
}

// Three bytes take 8 columns as a short message and 9 as a dump line, which keeps its trailing
// space.
int TReceivedBytes::TextLength(int line) const noexcept
{
    const TLine& l = lines_[Index(line)];
    return l.Short ? 3 * static_cast<int>(l.Length) - 1 : 3 * static_cast<int>(l.Length);
}

void TReceivedBytes::AppendText(int line, int from, int to, QString& out) const
{
    const std::span<const std::uint8_t> bytes = LineBytes(line);
    to = std::min(to, TextLength(line));
    // Each byte takes three columns: column 4 is byte 1, second digit. The clamp to TextLength
    // leaves out the space after a short line's last byte.
    for (int column = std::max(from, 0); column < to; ++column) {
        const std::uint8_t b = bytes[static_cast<std::size_t>(column / 3)];
        switch (column % 3) {
        case 0:
            out += QLatin1Char(Digits[b >> 4]);
            break;
        case 1:
            out += QLatin1Char(Digits[b & 0x0F]);
            break;
        default:
            out += QLatin1Char(' ');
            break;
        }
    }
}

QString TReceivedBytes::LineText(int line) const
{
    QString text;
    text.reserve(TextLength(line));
    AppendText(line, 0, TextLength(line), text);
    return text;
}

// An index outside the line is ignored, but the line itself must exist.
void TReceivedBytes::SetByte(int line, int index, std::uint8_t value) noexcept
{
    const TLine& l = lines_[Index(line)];
    if (index >= 0 && index < static_cast<int>(l.Length))
        segments_[l.Segment].Data[l.Offset + static_cast<std::uint32_t>(index)] = value;
}

std::size_t TReceivedBytes::HeldBytes() const noexcept
{
    // Counts capacity rather than size, as unused room is held memory too.
    std::size_t held = segments_.capacity() * sizeof(TSegment) + lines_.capacity() * sizeof(TLine);
    for (const TSegment& segment : segments_)
        held += segment.Capacity;
    return held;
}

bool SaveReceivedBytes(const QString& fileName, const TReceivedBytes& bytes, TStatusLine& status,
                       const TMidiFileSpacing& spacing)
{
    try {
        if (bytes.ByteCount() == 0) {
            status.SetText(QStringLiteral("Nothing was saved: the Midi In pane holds no bytes."));
            return false;
        }
        TSysExFileWriter file(fileName);
        if (IsSmfFileName(fileName.toStdString())) {
            // SmfOfBytes takes one contiguous run, so the lines are joined first; the other branch
            // writes line by line without that copy.
            std::vector<std::uint8_t> all;
            all.reserve(bytes.ByteCount());
            for (int line = 0; line < bytes.LineCount(); ++line) {
                const auto run = bytes.LineBytes(line);
                all.insert(all.end(), run.begin(), run.end());
            }
            const std::vector<std::uint8_t> smf =
                SmfOfBytes(all.data(), all.size(), spacing.PauseMs, spacing.BytesPerSecond);
            file.Write(smf.data(), smf.size());
        } else {
            for (int line = 0; line < bytes.LineCount(); ++line) {
                const auto run = bytes.LineBytes(line);
                file.Write(run.data(), run.size());
            }
        }
        file.Commit();
        status.SetText(fileName + QStringLiteral(" was saved succesfully."));
        return true;
    } catch (...) {
        // An exception from building, writing or committing the file ends here as status text and
        // false, so callers need no handler for it.
        status.SetText(CurrentErrorText());
        return false;
    }
}
