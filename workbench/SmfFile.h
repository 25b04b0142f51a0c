#pragma once

#include "Exception.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <string>
#include <utility>
#include <vector>

// Standard MIDI Files as a librarian meets them: banks and set-ups kept as the SysEx events of
// a song. Only the SysEx are read, in the order a player would send them; everything else in
// the file is counted and left out.

// A file that starts as a MIDI file but breaks its rules. The text names the file and the
// byte offset where reading stopped.
class ESmfError : public Exception
{
public:
    explicit ESmfError(std::string text) : Exception(std::move(text)) {}
};

// Events of a MIDI file that carry no SysEx and so were not read.
struct TSmfLeftOut
{
    std::uint64_t Channel = 0;
    std::uint64_t Meta = 0; // End of Track is the file's own structure and is not counted
    std::uint64_t Escape = 0;

    [[nodiscard]] bool Any() const noexcept { return Channel + Meta + Escape > 0; }
};

// "12 channel events and 3 meta events were left out"; empty when nothing was.
[[nodiscard]] std::string LeftOutText(const TSmfLeftOut& leftOut);

// A MIDI file begins with its header chunk "MThd"; anything else is raw bytes.
[[nodiscard]] bool StartsAsSmf(const std::uint8_t* bytes, std::size_t count) noexcept;
inline constexpr std::size_t SmfMagicBytes = 4;

// The bytes of a file at any offset: the tracks of a format-1 file are read side by side.
class TSmfInput
{
public:
    virtual ~TSmfInput() = default;
    // Up to count bytes from offset; fewer only at the end.
    [[nodiscard]] virtual std::size_t ReadAt(std::uint64_t offset, std::uint8_t* buffer,
                                             std::size_t count) = 0;
    [[nodiscard]] virtual std::uint64_t Size() const = 0;
};

class TSmfMemoryInput : public TSmfInput
{
public:
    TSmfMemoryInput(const std::uint8_t* bytes, std::size_t count) : Bytes_(bytes), Count_(count) {}
    std::size_t ReadAt(std::uint64_t offset, std::uint8_t* buffer, std::size_t count) override;
    [[nodiscard]] std::uint64_t Size() const override { return Count_; }

private:
    const std::uint8_t* Bytes_;
    std::size_t Count_;
};

// The SysEx messages of a MIDI file, one at a time: by time across the tracks of format 1
// (a stable merge: at the same time the earlier track goes first), track after track for
// formats 0 and 2. A SysEx sent as an F0 packet and F7 continuations comes as one message;
// an F7 escape event that holds a whole SysEx (F0 ... F7) counts as one. Memory: one read
// buffer and the message being gathered per track.
class TSmfReader
{
public:
    // Reads the header and finds the tracks; throws ESmfError.
    TSmfReader(TSmfInput& input, std::string displayName);
    ~TSmfReader();
    TSmfReader(const TSmfReader&) = delete;
    TSmfReader& operator=(const TSmfReader&) = delete;

    // The next SysEx (with its F0); false after the last one. Throws ESmfError.
    [[nodiscard]] bool Next(std::vector<std::uint8_t>& message);
    // The time of the message Next gave last, in the file's ticks from its start.
    [[nodiscard]] std::uint64_t Tick() const noexcept { return Tick_; }

    [[nodiscard]] int Format() const noexcept { return Format_; }
    [[nodiscard]] std::size_t TrackCount() const noexcept;
    // Complete only once Next answered false.
    [[nodiscard]] const TSmfLeftOut& LeftOut() const noexcept { return LeftOut_; }

    class TTrack;

private:
    TSmfInput& Input_;
    std::string Name_;
    int Format_ = 0;
    std::vector<std::unique_ptr<TTrack>> Tracks_;
    std::size_t Current_ = 0; // formats 0 and 2: the track being read
    // Format 1: the tracks that hold a message, the earliest (then the first track) on top.
    using TDue = std::pair<std::uint64_t, std::size_t>;
    std::priority_queue<TDue, std::vector<TDue>, std::greater<>> Due_;
    bool Merging_ = false;
    std::uint64_t Tick_ = 0;
    TSmfLeftOut LeftOut_;
};

// Every SysEx of a MIDI file held in memory, joined as a .syx file would hold them.
[[nodiscard]] std::vector<std::uint8_t> SmfSysExBytes(const std::uint8_t* bytes, std::size_t count,
                                                      const std::string& displayName,
                                                      TSmfLeftOut* leftOut = nullptr);

// A format-0 file (one track, 500 ticks per quarter at the default tempo: one tick is one
// millisecond) built event by event. A whole channel message goes in as a channel event;
// other bytes that are not SysEx as an escape event, so the file sends exactly the bytes it
// was given.
class TSmfWriter
{
public:
    TSmfWriter();
    // One message at ms milliseconds from the start (never earlier than the one before).
    void Add(const std::uint8_t* bytes, std::size_t count, std::uint64_t ms);
    // The whole file, End of Track included.
    [[nodiscard]] std::vector<std::uint8_t> Finish();

private:
    std::vector<std::uint8_t> Track_;
    std::uint64_t LastMs_ = 0;
};

// What an input receives, with its arrival times, as a format-0 file: a SysEx that comes in
// pieces is one event at the time its first piece arrived, so the file plays back as it came.
class TSmfRecorder
{
public:
    // bytes as one event of the input brought them; ms its time stamp (a 32-bit clock that
    // may wrap).
    void Take(const std::uint8_t* bytes, std::size_t count, std::uint32_t ms);
    // The whole file; a SysEx still open goes in as far as it came.
    [[nodiscard]] std::vector<std::uint8_t> Finish();

private:
    TSmfWriter Writer_;
    bool Started_ = false;
    std::uint32_t LastStamp_ = 0;
    std::uint64_t Ms_ = 0; // since the first event
    bool InSysEx_ = false;
    std::vector<std::uint8_t> SysEx_;
    std::uint64_t SysExMs_ = 0;
};

// A format-0 file of a run of bytes as they would go out: each SysEx (F0 ... F7) an event of
// its own, channel messages as channel events, any other bytes as escape events; after each
// SysEx the output's pause, and with a rate cap the time its bytes take at that rate.
[[nodiscard]] std::vector<std::uint8_t> SmfOfBytes(const std::uint8_t* bytes, std::size_t count,
                                                   std::uint32_t pauseMs,
                                                   std::uint32_t bytesPerSecond);

// Whether a file name asks for a MIDI file (.mid, .midi, any letter case).
[[nodiscard]] bool IsSmfFileName(const std::string& name) noexcept;
