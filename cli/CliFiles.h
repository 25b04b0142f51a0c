#pragma once

#include <QFile>
#include <QSaveFile>

class TByteSource;

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Files as trevlo-cli reads and writes them; "-" is standard input or standard output.
// Failures throw Exception with the main window's texts ("Could not open " + name, ...),
// followed by the system's reason where it gives one.

// The display name of a file argument in messages.
[[nodiscard]] std::string FileDisplayName(const std::string& name);

// Every byte of the input, for the commands that judge a file as a whole (inspect,
// fix-checksums). Read like every other input, so a Ctrl-C ends it (EReadCancelled). A MIDI
// file gives its SysEx messages (midiFile, when given, says it was one), and what else it
// held is told on standard error.
[[nodiscard]] std::vector<std::uint8_t> ReadWholeFile(const std::string& name,
                                                      bool* midiFile = nullptr);

// Text read line by line; the line break (LF or CR LF) is not part of a line. Reads stop at
// Ctrl-C (EReadCancelled), also while a FIFO waits for its writer.
class TLineReader
{
public:
    explicit TLineReader(const std::string& name);
    ~TLineReader();
    TLineReader(const TLineReader&) = delete;
    TLineReader& operator=(const TLineReader&) = delete;

    // False at the end of the file.
    bool Next(std::string& line);

private:
    std::unique_ptr<TByteSource> Source_;
    std::vector<char> Block_;
    std::size_t Pos_ = 0;
    std::size_t End_ = 0;
    bool AtEnd_ = false;
};

// A file that is written completely or not at all: what is written goes to a temporary file
// that replaces the named one only at Commit, so a failure half-way leaves an existing file as
// it was. "-" writes straight to standard output, and a FIFO or a device is written in place
// (its reader gets the bytes as they come; opening waits for a FIFO's reader, up to Ctrl-C).
// Standard output and a FIFO are written in blocks: Flush hands over what is held. A reader
// that stops reading holds a write up until Ctrl-C at most (EReadCancelled).
class TOutputFile
{
public:
    explicit TOutputFile(const std::string& name);
    ~TOutputFile();
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    void Write(const void* data, std::size_t count);
    void Write(const std::string& text) { Write(text.data(), text.size()); }
    // Hands what is held to standard output or a FIFO's reader (a no-op for a plain file).
    void Flush();
    // Makes the file take the place of the named one (flushes standard output).
    void Commit();
    // Leaves the named file as it was.
    void Discard() noexcept;

    [[nodiscard]] bool IsStdout() const noexcept { return ToStdout_; }

private:
    [[noreturn]] void WriteFailed(const std::string& reason) const;

    std::string Name_;
    bool ToStdout_;
    bool Closed_ = false;
    std::unique_ptr<QSaveFile> Save_;
    int InPlaceFd_ = -1; // a FIFO or a device, written in place
    std::string Held_;   // bytes for standard output or InPlaceFd_ not yet written
};
