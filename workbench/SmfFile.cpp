/*
 * Pulls the SysEx messages out of a Standard MIDI File and writes MIDI bytes into a new one. The
 * TSmfReader constructor checks the header and maps the track chunks; Next then has a TTrack walk
 * its events through a small buffer up to a SysEx. The tracks share one TSmfLeftOut, so its counts
 * are final only once Next has answered false. For writing, TSmfWriter::Add appends timed events
 * to one growing track and Finish wraps it in its headers. SmfOfBytes and TSmfRecorder feed that
 * writer, the first computing times from a byte rate and a pause, the second taking them from
 * millisecond stamps.
 */
#include "SmfFile.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

// No SysEx a device takes comes near this; a file that claims more is broken or hostile, and
// holding it would take memory without bound.
constexpr std::uint64_t MaxSmfMessageBytes = 256u * 1024 * 1024;
// A variable-length number has at most four bytes: 28 bits.
constexpr std::uint64_t MaxVarLength = (1u << 28) - 1;

std::uint32_t Be32(const std::uint8_t* p) noexcept
{
    // Widened before shifting: a plain p[0] promotes to int, and a byte of 0x80 or more shifted by
    // 24 would not fit one.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

std::uint16_t Be16(const std::uint8_t* p) noexcept
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::string Hex2(std::uint8_t byte)
{
    static const char* digits = "0123456789ABCDEF";
    return {digits[byte >> 4], digits[byte & 15]};
}

std::string Plural(std::uint64_t n, const char* what)
{
    return std::to_string(n) + " " + what + (n == 1 ? " event" : " events");
}

// Writes seven bits to a byte, highest group first, with the top bit set on each byte but the
// last. The loop gathers the groups lowest first and they are put out backwards: 300 gives 0x2C
// and 0x02, written as 82 2C. Zero still takes one byte, hence do-while.
void PutVarLength(std::vector<std::uint8_t>& out, std::uint64_t value)
{
    // The limit also keeps the four-byte array below from overflowing, so it has to come before
    // the loop.
    if (value > MaxVarLength)
        throw Exception("A MIDI file cannot hold a length or a pause of " + std::to_string(value) +
                        " (at most " + std::to_string(MaxVarLength) + ").");
    std::uint8_t bytes[4];
    int n = 0;
    do {
        bytes[n++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 1)
        out.push_back(static_cast<std::uint8_t>(bytes[--n] | 0x80));
    out.push_back(bytes[0]);
}

void PutBe32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Meant for channel statuses 0x80 to 0xEF only. The mask joins 0xC0-0xCF and 0xD0-0xDF, which take
// one data byte; the rest take two, as 0x93 & 0xE0 is 0x80.
int ChannelDataBytes(std::uint8_t status) noexcept
{
    return (status & 0xE0) == 0xC0 ? 1 : 2;
}

// A whole channel message with its status byte: what a file holds as a channel event.
bool IsChannelMessage(const std::uint8_t* bytes, std::size_t count) noexcept
{
    if (count == 0 || bytes[0] < 0x80 || bytes[0] >= 0xF0)
        return false;
    if (count != 1 + static_cast<std::size_t>(ChannelDataBytes(bytes[0])))
        return false;
    return std::all_of(bytes + 1, bytes + count, [](std::uint8_t b) { return b < 0x80; });
}

// Rebuilds a message sent under running status into the caller's three-byte array. The caller
// makes sure that data holds as many bytes as the status takes; data[1] is read only for a status
// that takes two.
const std::uint8_t* RunningMessage(std::uint8_t status, const std::uint8_t* data,
                                   std::uint8_t* message) noexcept
{
    message[0] = status;
    message[1] = data[0];
    message[2] = ChannelDataBytes(status) > 1 ? data[1] : 0;
    return message;
}

bool WholeSysEx(const std::vector<std::uint8_t>& bytes) noexcept
{
    // The size test comes first because front and back of an empty vector are undefined.
    return bytes.size() >= 2 && bytes.front() == 0xF0 && bytes.back() == 0xF7;
}

} // namespace

std::string LeftOutText(const TSmfLeftOut& leftOut)
{
    std::vector<std::string> parts;
    if (leftOut.Channel > 0)
        parts.push_back(Plural(leftOut.Channel, "channel"));
    if (leftOut.Meta > 0)
        parts.push_back(Plural(leftOut.Meta, "meta"));
    if (leftOut.Escape > 0)
        parts.push_back(Plural(leftOut.Escape, "escape"));
    if (parts.empty())
        return {};
    std::string text;
    // Joins with commas and a final "and": "3 channel events, 1 meta event and 2 escape events".
    // With two parts, the second is also the last and gets " and ".
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    // The verb follows the total of events, not the number of parts, so one channel and one meta
    // event still say "were".
    const bool one = leftOut.Channel + leftOut.Meta + leftOut.Escape == 1;
    return text + (one ? " was left out" : " were left out");
}

bool StartsAsSmf(const std::uint8_t* bytes, std::size_t count) noexcept
{
    // The count is tested first, so memcmp never reads beyond a shorter block.
    return count >= SmfMagicBytes && std::memcmp(bytes, "MThd", SmfMagicBytes) == 0;
}

std::size_t TSmfMemoryInput::ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t count)
{
    // Beyond the end the answer is 0, which also keeps the subtraction below from wrapping; near
    // the end the answer is a short count.
    if (offset >= Count_)
        return 0;
    const std::size_t n = std::min<std::uint64_t>(count, Count_ - offset);
    std::memcpy(buffer, Bytes_ + offset, n);
    return n;
}

// One track read event by event through a buffer of its own, up to its next SysEx.
class TSmfReader::TTrack
{
public:
    TTrack(TSmfInput& input, const std::string& name, std::uint64_t begin, std::uint64_t end,
           std::size_t bufferBytes, TSmfLeftOut& leftOut)
        : Input_(input), Name_(name), Pos_(begin), End_(end), BufferBytes_(bufferBytes),
          LeftOut_(leftOut)
    {}

    // Reads on to the next SysEx; false at the end of the track.
    bool Advance();

    // Set by Emit when Advance answers true. The reader swaps Message out, so it has to be taken
    // before the next Advance.
    bool HasMessage = false;
    std::vector<std::uint8_t> Message;
    std::uint64_t MessageTick = 0;

private:
    [[noreturn]] void Fail(const std::string& what, std::uint64_t offset) const
    {
        throw ESmfError(Name_ + " is not a well-formed MIDI file: " + what + " at byte " +
                        std::to_string(offset) + ".");
    }
    [[noreturn]] void PastEnd() const
    {
        Fail("an event that runs past the end of its track (byte " + std::to_string(End_) + ")",
             EventAt_);
    }
    std::uint8_t Byte()
    {
        if (Pos_ >= End_)
            PastEnd();
        // BufferCount_ starts at 0, so the first byte read fills the buffer. A Skip merely moves
        // Pos_; when that lands outside the buffer, this same test refills from the new place.
        if (Pos_ - BufferAt_ >= BufferCount_)
            Fill();
        return Buffer_[Pos_++ - BufferAt_];
    }
    void Fill()
    {
        Buffer_.resize(BufferBytes_);
        BufferAt_ = Pos_;
        // Never asks for bytes past the track's end, so the next chunk is not read as events. A
        // short read is accepted and Byte or Append comes back for the rest; only a read of
        // nothing fails.
        const std::size_t want = std::min<std::uint64_t>(BufferBytes_, End_ - Pos_);
        BufferCount_ = Input_.ReadAt(Pos_, Buffer_.data(), want);
        if (BufferCount_ == 0)
            Fail("the file ended early", Pos_);
    }
    // The reverse of PutVarLength: 81 48 gives (1 << 7) | 0x48 = 200. A fourth byte with its top
    // bit still set is refused, which bounds the result to 28 bits.
    std::uint64_t VarLength()
    {
        const std::uint64_t at = Pos_;
        std::uint64_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t byte = Byte();
            value = (value << 7) | (byte & 0x7F);
            if ((byte & 0x80) == 0)
                return value;
        }
        Fail("a variable-length number longer than four bytes", at);
    }
    void CheckFits(std::uint64_t length) const
    {
        // Compared by subtraction because Pos_ never passes End_: Byte, Skip and Append each check
        // before they move it.
        if (length > End_ - Pos_)
            Fail("an event of " + std::to_string(length) +
                     " bytes that runs past the end of its track (byte " + std::to_string(End_) +
                     ")",
                 EventAt_);
    }
    void Skip(std::uint64_t length)
    {
        CheckFits(length);
        Pos_ += length;
    }
    void Append(std::vector<std::uint8_t>& to, std::uint64_t length)
    {
        CheckFits(length);
        // The cap counts what is already gathered. One packet holds at most 2^28 - 1 bytes, which
        // with its F0 just reaches the cap, so it is the continuation packets that can go over it.
        if (to.size() + length > MaxSmfMessageBytes)
            Fail("a Sys Ex message of more than " + std::to_string(MaxSmfMessageBytes) + " bytes",
                 EventAt_);
        while (length > 0) {
            if (Pos_ - BufferAt_ >= BufferCount_)
                Fill();
            // Copies what is left in the buffer, then refills, so a message may be far longer than
            // the buffer.
            const std::size_t have = BufferCount_ - (Pos_ - BufferAt_);
            const std::size_t n = std::min<std::uint64_t>(have, length);
            const std::uint8_t* from = Buffer_.data() + (Pos_ - BufferAt_);
            to.insert(to.end(), from, from + n);
            Pos_ += n;
            length -= n;
        }
    }
    bool Emit(std::vector<std::uint8_t>& bytes, std::uint64_t tick)
    {
        // The swap leaves the caller's vector empty and hands it the old Message's storage.
        // Advance relies on that: Gather_ is empty again after it is emitted.
        Message.clear();
        Message.swap(bytes);
        MessageTick = tick;
        HasMessage = true;
        return true;
    }
    void Release()
    {
        Ended_ = true;
        // Swapping with a temporary gives the memory back, where clear would keep the capacity of
        // each finished track.
        std::vector<std::uint8_t>().swap(Buffer_);
        BufferCount_ = 0;
    }

    TSmfInput& Input_;
    const std::string& Name_;
    std::uint64_t Pos_;
    std::uint64_t End_;
    std::size_t BufferBytes_;
    TSmfLeftOut& LeftOut_;
    std::vector<std::uint8_t> Buffer_;
    std::uint64_t BufferAt_ = 0;
    std::size_t BufferCount_ = 0;
    std::uint64_t EventAt_ = 0;
    // Absolute time in ticks since the track began, the sum of the delta times so far.
    std::uint64_t Tick_ = 0;
    std::uint8_t Running_ = 0;
    bool Ended_ = false;
    // A SysEx sent in packets: the F0 packet and the continuations so far.
    bool Open_ = false;
    std::vector<std::uint8_t> Gather_;
    // The time of the F0 packet. A message in several packets is dated by its first one, not by
    // the packet that completes it.
    std::uint64_t GatherTick_ = 0;
};

// Each pass of the loop reads one whole event, and only a SysEx leaves it with true. Open_ and
// Gather_ last between calls, because a cut message is handed out while the packet that cut it is
// kept.
bool TSmfReader::TTrack::Advance()
{
    HasMessage = false;
    // A new F0 packet that cut the one before may have been whole by itself.
    if (Open_ && WholeSysEx(Gather_)) {
        Open_ = false;
        return Emit(Gather_, GatherTick_);
    }
    while (!Ended_) {
        // A track that stops without an End of Track event is accepted, as long as it stops
        // between two events.
        if (Pos_ >= End_) {
            Release();
            break;
        }
        EventAt_ = Pos_;
        // Added before the event is looked at, so the pauses before skipped events still count
        // towards the next SysEx.
        Tick_ += VarLength();
        const std::uint64_t statusAt = Pos_;
        std::uint8_t status = Byte();
        bool running = false;
        if (status < 0x80) {
            if (Running_ == 0)
                Fail("a data byte " + Hex2(status) + " with no status before it (running status)",
                     statusAt);
            // The byte just read is the first data byte, not a status, so the loop below starts at
            // 1. Under 0x90, the bytes 3C 40 need one more read; under 0xC0, the byte 05 needs
            // none.
            status = Running_;
            running = true;
        }
        if (status < 0xF0) {
            Running_ = status;
            const int data = ChannelDataBytes(status);
            for (int i = running ? 1 : 0; i < data; ++i)
                (void)Byte();
            ++LeftOut_.Channel;
            continue;
        }
        if (status == 0xFF) {
            const std::uint8_t type = Byte();
            const std::uint64_t length = VarLength();
            Skip(length);
            // End of Track carries nothing to keep, so it is not counted as left out. The break
            // goes on to the test for an open SysEx after the loop.
            if (type == 0x2F) {
                Release(); // what follows End of Track in its chunk is not played
                break;
            }
            ++LeftOut_.Meta;
            continue;
        }
        if (status == 0xF0) {
            const std::uint64_t length = VarLength();
            CheckFits(length);
            // A file's F0 event stores its length and the bytes after the F0; the F0 itself is put
            // back here.
            std::vector<std::uint8_t> packet{0xF0};
            Append(packet, length);
            if (Open_) {
                // A new SysEx before the last one's end: that one goes as far as it came, and
                // the new packet waits for the next call (which also sees whether it is whole).
                std::vector<std::uint8_t> cut;
                cut.swap(Gather_);
                const std::uint64_t cutTick = GatherTick_;
                // The order matters: Gather_ is emptied into cut and its tick saved before the new
                // packet takes both places. Open_ stays true for the new packet.
                Gather_.swap(packet);
                GatherTick_ = Tick_;
                return Emit(cut, cutTick);
            }
            Gather_.swap(packet);
            GatherTick_ = Tick_;
            Open_ = true;
            if (WholeSysEx(Gather_)) {
                Open_ = false;
                return Emit(Gather_, GatherTick_);
            }
            continue;
        }
        if (status == 0xF7) {
            const std::uint64_t length = VarLength();
            if (Open_) {
                Append(Gather_, length);
                // Gather_ holds at least its F0, so back is valid even after a continuation of
                // length 0.
                if (Gather_.back() == 0xF7) {
                    Open_ = false;
                    return Emit(Gather_, GatherTick_);
                }
                continue;
            }
            // With no SysEx open, F7 is an escape holding raw bytes. A complete F0 ... F7 message
            // inside is given like any other; anything else is only counted.
            std::vector<std::uint8_t> escaped;
            Append(escaped, length);
            if (WholeSysEx(escaped))
                return Emit(escaped, Tick_);
            ++LeftOut_.Escape;
            continue;
        }
        Fail("the status byte " + Hex2(status) + ", which no event of a MIDI file has", statusAt);
    }
    if (Open_) {
        // Cut short by the end of the track: given as far as it came, not dropped.
        Open_ = false;
        return Emit(Gather_, GatherTick_);
    }
    return false;
}

TSmfReader::TSmfReader(TSmfInput& input, std::string displayName)
    : Input_(input), Name_(std::move(displayName))
{
    const auto fail = [this](const std::string& what, std::uint64_t offset) {
        throw ESmfError(Name_ + " is not a well-formed MIDI file: " + what + " at byte " +
                        std::to_string(offset) + ".");
    };
    const std::uint64_t size = Input_.Size();
    std::uint8_t header[14];
    // Fourteen bytes are the chunk's name and length (8) and the three 16-bit fields (6). The last
    // field, the time division, is not used here, so ticks stay in the file's own unit.
    if (Input_.ReadAt(0, header, sizeof header) != sizeof header)
        fail("a header chunk cut short", 0);
    const std::uint32_t headerLength = Be32(header + 4);
    if (headerLength < 6)
        fail("a header chunk of " + std::to_string(headerLength) + " bytes (6 at least)", 4);
    // Summed in 64 bits, since a length near 2^32 would wrap in 32. It also sets up the scan
    // below, where size - pos must not go negative.
    if (8 + std::uint64_t{headerLength} > size)
        fail("a header chunk of " + std::to_string(headerLength) +
                 " bytes, longer than the file (" + std::to_string(size) + " bytes)",
             4);
    Format_ = Be16(header + 8);
    const std::uint16_t tracksNamed = Be16(header + 10);
    if (Format_ > 2)
        fail("format " + std::to_string(Format_) + " (only 0, 1 and 2 exist)", 8);

    struct TSpan
    {
        std::uint64_t Begin, End;
    };
    // Spans are collected before any track is made, because the buffer size of each depends on how
    // many there are.
    std::vector<TSpan> spans;
    std::uint64_t pos = 8 + std::uint64_t{headerLength};
    // Fewer than a chunk header's eight bytes after the last chunk: padding some writers
    // leave, nothing that could be played.
    while (size - pos >= 8) {
        std::uint8_t chunk[8];
        if (Input_.ReadAt(pos, chunk, sizeof chunk) != sizeof chunk)
            fail("the file ended early", pos);
        const std::uint64_t length = Be32(chunk + 4);
        // Keeps pos at or below size after the step at the loop's end. A track chunk of 20 bytes
        // at 14 gives the span 22 to 42, and the scan goes on at 42.
        if (length > size - pos - 8)
            fail("a chunk of " + std::to_string(length) +
                     " bytes, longer than the rest of the file (" + std::to_string(size - pos - 8) +
                     " bytes)",
                 pos);
        if (std::memcmp(chunk, "MTrk", 4) == 0)
            spans.push_back({pos + 8, pos + 8 + length});
        pos += 8 + length; // chunks of other kinds are skipped, as every reader must
    }
    // Only too few tracks is an error; track chunks beyond the number in the header are read too.
    if (spans.size() < tracksNamed)
        fail("the header names " + std::to_string(tracksNamed) + " tracks but the file holds " +
                 std::to_string(spans.size()),
             size);
    // One buffer per track: format 1 reads them all side by side, so many tracks get less.
    const std::size_t perTrack =
        spans.size() <= 16 ? 64 * 1024 : std::max<std::size_t>(1024, (1u << 20) / spans.size());
    // Up to 16 tracks get 64 KiB each, 1 MiB together; 100 tracks get 10,485 bytes each, and none
    // is given less than 1,024 unless it is shorter itself. The tracks keep references to this
    // reader's Name_ and LeftOut_, so the reader must stay where it is while they live.
    for (const TSpan& span : spans)
        Tracks_.push_back(std::make_unique<TTrack>(
            Input_, Name_, span.Begin, span.End,
            static_cast<std::size_t>(std::min<std::uint64_t>(perTrack, span.End - span.Begin)),
            LeftOut_));
}

// Defaulted here because destroying the tracks needs the complete TTrack, which only this source
// defines.
TSmfReader::~TSmfReader() = default;

std::size_t TSmfReader::TrackCount() const noexcept
{
    return Tracks_.size();
}

// Swaps the next message into the caller's vector, whose old contents are discarded by the track's
// next Emit. Throws ESmfError when a track turns out malformed, possibly after earlier messages
// were given.
bool TSmfReader::Next(std::vector<std::uint8_t>& message)
{
    if (Format_ != 1) {
        // Formats 0 and 2 go track by track, each freed when it is done. The tick starts again
        // from 0 with each track.
        while (Current_ < Tracks_.size()) {
            TTrack& track = *Tracks_[Current_];
            if (track.Advance()) {
                message.swap(track.Message);
                Tick_ = track.MessageTick;
                return true;
            }
            Tracks_[Current_++].reset();
        }
        return false;
    }
    // A heap of the tracks that hold a message, by its time and then by track: stable, and
    // quick however many tracks a file has.
    if (!Merging_) {
        Merging_ = true;
        // Every track is advanced to its first message before one is given, since the earliest may
        // be in any of them. A track without a SysEx never enters the heap.
        for (std::size_t i = 0; i < Tracks_.size(); ++i)
            if (Tracks_[i]->Advance())
                Due_.push({Tracks_[i]->MessageTick, i});
    }
    if (Due_.empty())
        return false;
    const std::size_t index = Due_.top().second;
    Due_.pop();
    TTrack& track = *Tracks_[index];
    // Message and tick are taken before Advance below overwrites them. The track then goes back in
    // under its next time, so the heap holds at most one entry for each track.
    message.swap(track.Message);
    Tick_ = track.MessageTick;
    if (track.Advance())
        Due_.push({track.MessageTick, index});
    return true;
}

std::vector<std::uint8_t> SmfSysExBytes(const std::uint8_t* bytes, std::size_t count,
                                        const std::string& displayName, TSmfLeftOut* leftOut)
{
    TSmfMemoryInput input(bytes, count);
    TSmfReader reader(input, displayName);
    std::vector<std::uint8_t> all;
    std::vector<std::uint8_t> message;
    while (reader.Next(message))
        all.insert(all.end(), message.begin(), message.end());
    // Copied only after the last message, as the counts grow while reading. When the reader
    // throws, the caller's figures are left as they were.
    if (leftOut != nullptr)
        *leftOut = reader.LeftOut();
    return all;
}

TSmfWriter::TSmfWriter() = default;

void TSmfWriter::Add(const std::uint8_t* bytes, std::size_t count, std::uint64_t ms)
{
    if (count == 0)
        return;
    // A time before the last one is written as a pause of 0, and LastMs_ never goes back: after an
    // event at 100, times of 90 and 130 give pauses of 0 and 30.
    PutVarLength(Track_, ms > LastMs_ ? ms - LastMs_ : 0);
    LastMs_ = std::max(LastMs_, ms);
    if (bytes[0] == 0xF0) {
        Track_.push_back(0xF0);
        // The length leaves out the F0, which serves as the event's status: F0 7E 7F F7 is stored
        // as F0 03 7E 7F F7.
        PutVarLength(Track_, count - 1);
        Track_.insert(Track_.end(), bytes + 1, bytes + count);
    } else if (IsChannelMessage(bytes, count)) {
        Track_.insert(Track_.end(), bytes, bytes + count);
    } else {
        // Anything else goes in as an F7 escape, whose length counts all its bytes: a lone F8
        // becomes F7 01 F8.
        Track_.push_back(0xF7);
        PutVarLength(Track_, count);
        Track_.insert(Track_.end(), bytes, bytes + count);
    }
}

std::vector<std::uint8_t> TSmfWriter::Finish()
{
    // One tick is one millisecond at the default tempo (500,000 us a quarter): 500 a quarter.
    static constexpr std::uint8_t Header[] = {'M', 'T', 'h', 'd', 0, 0,    0,
                                              6,   0,   0,   0,   1, 0x01, 0xF4};
    static constexpr std::uint8_t TrackId[] = {'M', 'T', 'r', 'k'};
    static constexpr std::uint8_t EndOfTrack[] = {0x00, 0xFF, 0x2F, 0x00};
    // The chunk's length covers the events and End of Track, not the chunk's own eight header
    // bytes.
    const std::uint64_t length = Track_.size() + sizeof EndOfTrack;
    if (length > 0xFFFFFFFFu)
        throw Exception("A MIDI file's track cannot hold " + std::to_string(length) + " bytes.");
    std::vector<std::uint8_t> file;
    file.reserve(sizeof Header + sizeof TrackId + 4 + length);
    const auto put = [&file](const std::uint8_t* bytes, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            file.push_back(bytes[i]);
    };
    put(Header, sizeof Header);
    put(TrackId, sizeof TrackId);
    PutBe32(file, static_cast<std::uint32_t>(length));
    put(Track_.data(), Track_.size());
    put(EndOfTrack, sizeof EndOfTrack);
    return file;
}

// Cuts a plain byte stream into events and dates each by the time the ones before it took. At
// 3,125 bytes a second a three-byte message takes 960 us, so three in a row start at 0, 960 and
// 1,920 us and are written at 0, 0 and 1 ms. A rate of 0 adds no time for bytes.
std::vector<std::uint8_t> SmfOfBytes(const std::uint8_t* bytes, std::size_t count,
                                     std::uint32_t pauseMs, std::uint32_t bytesPerSecond)
{
    TSmfWriter writer;
    std::uint64_t us = 0; // microseconds: a rate cap's share of a short message is below 1 ms
    std::size_t begin = 0;
    std::uint8_t running = 0;
    std::uint8_t message[3];
    while (begin < count) {
        std::size_t end = begin;
        bool sysex = false;
        if (bytes[begin] == 0xF0) {
            sysex = true;
            running = 0;
            ++end;
            // Stops before a second F0, which starts the next message, but takes in an F7. A SysEx
            // that neither ends runs to the end of the input.
            while (end < count && bytes[end] != 0xF7 && bytes[end] != 0xF0)
                ++end;
            if (end < count && bytes[end] == 0xF7)
                ++end;
        } else if (bytes[begin] >= 0x80 && bytes[begin] < 0xF0 &&
                   IsChannelMessage(
                       bytes + begin,
                       std::min<std::size_t>(count - begin, 1 + ChannelDataBytes(bytes[begin])))) {
            running = bytes[begin];
            end = begin + 1 + ChannelDataBytes(running);
        } else if (bytes[begin] < 0x80 && running != 0 &&
                   count - begin >= static_cast<std::size_t>(ChannelDataBytes(running)) &&
                   IsChannelMessage(RunningMessage(running, bytes + begin, message),
                                    1 + ChannelDataBytes(running))) {
            // Running status on the wire; the file gets each event with its status byte.
            end = begin + ChannelDataBytes(running);
            // From 90 3C 40 3E 40 the second event is written as 90 3E 40, but only the two bytes
            // really in the stream count towards the time.
            writer.Add(message, 1 + ChannelDataBytes(running), us / 1000);
            if (bytesPerSecond > 0)
                us += std::uint64_t{end - begin} * 1'000'000 / bytesPerSecond;
            begin = end;
            continue;
        } else {
            // Bytes that make no channel message go in as they are, up to the next that does.
            running = 0;
            // Taking one byte without a test guarantees progress, whatever that byte is.
            ++end;
            while (end < count && bytes[end] < 0x80)
                ++end;
        }
        writer.Add(bytes + begin, end - begin, us / 1000);
        if (bytesPerSecond > 0)
            us += std::uint64_t{end - begin} * 1'000'000 / bytesPerSecond;
        // The pause follows complete and cut SysEx messages alike, and delays only what comes
        // after.
        if (sysex)
            us += std::uint64_t{pauseMs} * 1000;
        begin = end;
    }
    return writer.Finish();
}

// Blocks may split a SysEx anywhere: the part so far waits in SysEx_ between calls. An empty block
// returns before the stamp is kept, so its time is counted with the next block.
void TSmfRecorder::Take(const std::uint8_t* bytes, std::size_t count, std::uint32_t ms)
{
    if (count == 0)
        return;
    // The first block sets time 0. After that, a stamp of 0x10 following 0xFFFFFFF0 adds 32 ms.
    if (Started_)
        Ms_ += static_cast<std::uint32_t>(ms - LastStamp_); // modulo 2^32: survives the wrap
    Started_ = true;
    LastStamp_ = ms;
    std::size_t i = 0;
    while (i < count) {
        if (InSysEx_) {
            std::size_t end = i;
            while (end < count && bytes[end] != 0xF7 && bytes[end] != 0xF0)
                ++end;
            const bool ended = end < count && bytes[end] == 0xF7;
            SysEx_.insert(SysEx_.end(), bytes + i, bytes + end + (ended ? 1 : 0));
            // Steps over an F7 but stays on an F0, so the next pass opens the new message with it.
            // When the block simply ran out, InSysEx_ stays set.
            i = end + (ended ? 1 : 0);
            if (ended || end < count) {
                // An F0 before the F7: the one before goes in as far as it came.
                Writer_.Add(SysEx_.data(), SysEx_.size(), SysExMs_);
                SysEx_.clear();
                InSysEx_ = false;
            }
            continue;
        }
        if (bytes[i] == 0xF0) {
            InSysEx_ = true;
            SysEx_.assign(1, 0xF0);
            // Dated by the block its F0 came in. Nothing else is written while it is open, so the
            // writer still gets its times in order.
            SysExMs_ = Ms_;
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < count && bytes[end] != 0xF0)
            ++end;
        // All bytes up to the next F0 go in as one event; Add makes it a channel event if they are
        // exactly one channel message, otherwise an escape.
        Writer_.Add(bytes + i, end - i, Ms_);
        i = end;
    }
}

std::vector<std::uint8_t> TSmfRecorder::Finish()
{
    // A SysEx still open is written as far as it came.
    if (InSysEx_)
        Writer_.Add(SysEx_.data(), SysEx_.size(), SysExMs_);
    InSysEx_ = false;
    return Writer_.Finish();
}

bool IsSmfFileName(const std::string& name) noexcept
{
    const auto endsWith = [&name](const char* suffix) {
        const std::size_t n = std::strlen(suffix);
        if (name.size() < n)
            return false;
        // Only the name is lowered, so the suffixes must be given in lower case. The cast is
        // needed because tolower is undefined for negative values other than EOF, which a plain
        // char may hold.
        for (std::size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(name[name.size() - n + i])) != suffix[i])
                return false;
        return true;
    };
    return endsWith(".mid") || endsWith(".midi");
}
