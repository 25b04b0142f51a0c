#pragma once

#include <QSaveFile>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Files as trevlo-cli reads and writes them; "-" is standard input or standard output.
// Failures throw Exception with the main window's texts ("Could not open " + name, ...),
// followed by the system's reason where it gives one.

// The display name of a file argument in messages.
[[nodiscard]] std::string FileDisplayName(const std::string& name);

// Every byte of the file.
[[nodiscard]] std::vector<std::uint8_t> ReadWholeFile(const std::string& name);

// Text read line by line; the line break (LF or CR LF) is not part of a line.
class TLineReader
{
public:
    explicit TLineReader(const std::string& name);
    ~TLineReader();
    TLineReader(const TLineReader&) = delete;
    TLineReader& operator=(const TLineReader&) = delete;

    // False at the end of the file.
    bool Next(std::string& line);
    // Up to count bytes of what follows, for a reader that splits lines itself; 0 at the end.
    [[nodiscard]] std::size_t Read(void* buffer, std::size_t count);

private:
    std::string Name_;
    std::FILE* File_ = nullptr;
    bool OwnsFile_ = false;
};

// A file that is written completely or not at all: what is written goes to a temporary file
// that replaces the named one only at Commit, so a failure half-way leaves an existing file as
// it was. "-" writes straight to standard output.
class TOutputFile
{
public:
    explicit TOutputFile(const std::string& name);
    ~TOutputFile();
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    void Write(const void* data, std::size_t count);
    void Write(const std::string& text) { Write(text.data(), text.size()); }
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
};
