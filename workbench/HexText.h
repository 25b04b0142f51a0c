#pragma once

#include <QStringView>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The text form of MIDI bytes in both panes: a byte is two upper-case hex digits; a dump line
// is byte texts each followed by one space; a line is parsed on a fixed grid of three
// characters (pairs at 0, 3, 6, ...; the character after a pair is skipped unread; a pair that
// is not two digits is dropped without leaving a gap).

// The most bytes that one line of the outgoing pane yields into a fixed line buffer.
inline constexpr std::size_t MaxLineBytes = 1001;
using TLineBuffer = std::array<std::uint8_t, MaxLineBytes>;

// True, with value set, when the first two characters of text are hex digits (a-f count as
// A-F); otherwise false and value is left unwritten.
[[nodiscard]] bool HexPairToByte(std::string_view text, std::uint8_t& value) noexcept;
[[nodiscard]] bool HexPairToByte(QStringView text, std::uint8_t& value) noexcept;

// Number of bytes the line holds: the count of good pairs on its grid. It may exceed
// MaxLineBytes (a line of 3005 characters or more).
[[nodiscard]] std::size_t HexLineByteCount(std::string_view line) noexcept;
[[nodiscard]] std::size_t HexLineByteCount(QStringView line) noexcept;

// Fixed-buffer form: writes the line's bytes to buffer[0 .. count-1] and returns count;
// positions from count on are left exactly as they were. The buffer holds MaxLineBytes, so
// at most that many bytes are written and pairs beyond the 1001st are not stored: a caller of
// this form that must not lose a byte compares the result with HexLineByteCount(line).
[[nodiscard]] std::size_t HexLineToBytes(std::string_view line, TLineBuffer& buffer) noexcept;
[[nodiscard]] std::size_t HexLineToBytes(QStringView line, TLineBuffer& buffer) noexcept;

// Growable form, the one for Send and Save As: keeps every byte of the line however long it
// is. Writes the bytes to buffer[0 .. count-1], growing buffer when it is shorter than count,
// and returns count; positions from count on are left exactly as they were.
// Throws std::bad_alloc only when memory runs out.
[[nodiscard]] std::size_t HexLineToBytes(std::string_view line, std::vector<std::uint8_t>& buffer);
[[nodiscard]] std::size_t HexLineToBytes(QStringView line, std::vector<std::uint8_t>& buffer);

// Receives one finished line at a time. It may throw: the conversion then stops at once and
// the exception passes on; lines handed over before stay wherever addLine put them.
using TAddLine = std::function<void(const std::string& line)>;

// Formats bytes as dump lines: a line ends right after every F7 and after its 84th byte
// (the first length above 250 characters); the last line may be shorter; no line is empty,
// and no bytes give no line.
void BytesToHexLines(std::span<const std::uint8_t> bytes, const TAddLine& addLine);
void BytesToHexLines(const std::uint8_t* bytes, std::size_t count, const TAddLine& addLine);

// The line of one short message: "90 3C 7F", always 8 characters.
[[nodiscard]] std::string ShortMessageLine(std::uint8_t status, std::uint8_t firstData,
                                           std::uint8_t secondData);
