#pragma once

#include "SmfFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TByteSource;
class QFile;

// One named input ("-" is standard input) as the bytes it holds for the wire: a .syx, a FIFO,
// anything else as its own bytes; a MIDI file, whatever its name, as its SysEx messages one
// after the other. A MIDI file is read through once before its first byte is handed out, so
// a broken one fails before anything of it was used; a regular one is then read again track
// by track, a MIDI file from a pipe is held in memory (up to MaxPipedSmfBytes).
class TSysExSource
{
public:
    // Throws EByteSourceError when the input cannot be opened, ESmfError for a broken MIDI
    // file on disk.
    explicit TSysExSource(const std::string& name);
    ~TSysExSource();
    TSysExSource(const TSysExSource&) = delete;
    TSysExSource& operator=(const TSysExSource&) = delete;

    // Up to count bytes; 0 only at the end. Throws as TByteSource does, and ESmfError.
    [[nodiscard]] std::size_t Read(void* buffer, std::size_t count);

    [[nodiscard]] const std::string& DisplayName() const noexcept;
    [[nodiscard]] bool IsRegularFile() const noexcept;
    // The bytes Read will give, when known before reading them (a regular file), else -1.
    [[nodiscard]] std::int64_t Size() const noexcept { return Size_; }
    [[nodiscard]] bool IsMidiFile() const noexcept { return Mode_ == TMode::Smf; }
    // What of a MIDI file was not SysEx, as a line for the user ("x.mid: 3 meta events were
    // left out; only SysEx is read from a MIDI file."); empty for anything else.
    [[nodiscard]] std::string LeftOutWarning() const;

private:
    enum class TMode
    {
        Unknown,
        Raw,
        Smf
    };
    void Decide();
    void OpenSmf();

    std::unique_ptr<TByteSource> Source_;
    TMode Mode_ = TMode::Unknown;
    std::vector<std::uint8_t> Held_; // bytes read ahead, or the SysEx being handed out
    std::size_t HeldPos_ = 0;
    std::int64_t Size_ = -1;
    std::unique_ptr<QFile> File_;
    std::vector<std::uint8_t> Spool_;
    std::unique_ptr<TSmfInput> Input_;
    std::unique_ptr<TSmfReader> Reader_;
    TSmfLeftOut LeftOut_;
};

// The most a MIDI file read from a pipe may hold: its tracks must be side by side in memory.
inline constexpr std::size_t MaxPipedSmfBytes = 256u * 1024 * 1024;
