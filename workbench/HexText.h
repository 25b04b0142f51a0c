#pragma once

#include <QStringView>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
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

// Where a line leaves the grid of three characters, so that the grid would read other bytes
// than the text shows: a hex digit where the separator goes, anything but a hex digit where
// a digit goes, or a lone digit at the end. Blanks after the last pair or separator are no
// fault (nothing is read there), nor is any separator that is not a hex digit.
struct TGridFault
{
    enum class TKind : std::uint8_t
    {
        DigitAsSeparator,
        NotADigit,
        HalfPair,
    };
    TKind Kind = TKind::NotADigit;
    std::size_t Column = 0; // from 0, in the line's characters (UTF-16 units)
    char16_t Char = 0;      // the character there
};

// The first place where the line leaves its grid; none when the grid reads what it shows.
[[nodiscard]] std::optional<TGridFault> FindGridFault(QStringView line) noexcept;
[[nodiscard]] std::optional<TGridFault> FindGridFault(std::string_view line) noexcept;

// "line 3, column 7 holds 'z' where a hex digit belongs", numbers from 1, for the status line
// and the command line alike.
[[nodiscard]] std::string GridFaultText(std::uint64_t lineNumber, const TGridFault& fault);

// The faults of a text that comes in pieces, line feed separated, with each line decoded from
// UTF-8 as THexTextParser decodes it: how many lines leave their grid, and the first of them.
class THexGridWatch
{
public:
    void Take(std::string_view text);
    // Ends the last line (one without a line feed).
    void Finish();

    [[nodiscard]] std::uint64_t OffGridLines() const noexcept { return offGridLines_; }
    // The first fault and its line, from 1; meaningful when OffGridLines() > 0.
    [[nodiscard]] const TGridFault& FirstFault() const noexcept { return first_; }
    [[nodiscard]] std::uint64_t FirstLine() const noexcept { return firstLine_; }

    // The state of one line as it is read; public for the one-line search.
    struct TLineState
    {
        std::size_t Column = 0;
        std::optional<TGridFault> Fault;
        // A blank where a digit goes is a fault only when something follows it on the line.
        std::optional<TGridFault> Blank;
        std::size_t ContentEnd = 0; // the column after the last character that is not blank
        char16_t LastChar = 0;
    };

private:
    void EndLine();

    TLineState line_;
    std::string held_; // the rest of a line that holds other characters than ASCII
    bool decodeLine_ = false;
    std::uint64_t lineNumber_ = 1;
    std::uint64_t offGridLines_ = 0;
    TGridFault first_;
    std::uint64_t firstLine_ = 0;
};

// Receives one finished line at a time. It may throw: the conversion then stops at once and
// the exception passes on; lines handed over before stay wherever addLine put them.
using TAddLine = std::function<void(const std::string& line)>;

// Formats bytes as dump lines: a line ends right after every F7 and after its 84th byte
// (the first length above 250 characters); the last line may be shorter; no line is empty,
// and no bytes give no line.
void BytesToHexLines(std::span<const std::uint8_t> bytes, const TAddLine& addLine);
void BytesToHexLines(const std::uint8_t* bytes, std::size_t count, const TAddLine& addLine);

// The dump lines of bytes that come in pieces (a file read in blocks, a capture): the pieces
// make the same lines as the whole would, each line followed by a line feed. The text is
// written straight into the caller's memory, which is what lets a large dump be formatted at
// the speed of memory rather than of a string append per character.
class THexLineFormatter
{
public:
    // The most characters Format writes for count bytes (every byte an F7: one line each).
    [[nodiscard]] static constexpr std::size_t Capacity(std::size_t count) noexcept
    {
        return count * 4;
    }

    // Writes the text of bytes to out, which holds at least Capacity(bytes.size()) characters,
    // and returns the characters written. A line still open at the end goes on at the next
    // call, without its line feed so far.
    std::size_t Format(std::span<const std::uint8_t> bytes, char* out) noexcept;
    // Ends an open line with its line feed; returns the characters written (0 or 1).
    std::size_t Finish(char* out) noexcept;
    // Forgets an open line: the next byte starts a new one.
    void Reset() noexcept { lineBytes_ = 0; }

    [[nodiscard]] bool LineOpen() const noexcept { return lineBytes_ > 0; }

private:
    std::size_t lineBytes_ = 0;
};

// Appends the dump lines of bytes to text, each followed by a line feed, and returns the
// number of lines. No bytes give no line.
std::size_t BytesToHexText(std::span<const std::uint8_t> bytes, std::string& text);

// Hex text that comes in pieces, line feed separated, turned into bytes: each line is parsed
// on its grid exactly as HexLineToBytes parses it after the line is decoded from UTF-8 (a
// carriage return before the line feed yields nothing). Lines of ASCII, the usual case, are
// parsed in place; a line with other characters is decoded first.
class THexTextParser
{
public:
    // Appends the bytes of text, which goes on where the last call stopped, to out.
    // Throws std::bad_alloc only when memory runs out.
    void Parse(std::string_view text, std::vector<std::uint8_t>& out);
    // Ends the last line (one without a line feed); the parser then starts afresh.
    void Finish(std::vector<std::uint8_t>& out);

private:
    [[nodiscard]] std::size_t ParseAscii(std::string_view text, std::uint8_t* out,
                                         std::size_t count) noexcept;
    [[nodiscard]] std::size_t EndLine(std::vector<std::uint8_t>& out, std::size_t count);

    // The start of a grid cell of the current line not parsed yet, while the line is ASCII.
    char heldCell_[3] = {};
    std::size_t heldCount_ = 0;
    // The rest of the current line once it holds anything but ASCII, to be decoded whole.
    std::string held_;
    bool decodeLine_ = false;
    // Characters of the current line parsed in place so far.
    std::size_t parsedChars_ = 0;
};

// The line of one short message: "90 3C 7F", always 8 characters.
[[nodiscard]] std::string ShortMessageLine(std::uint8_t status, std::uint8_t firstData,
                                           std::uint8_t secondData);
