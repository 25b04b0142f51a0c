#include "HexText.h"

#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__) || defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

constexpr std::string_view HexDigits = "0123456789ABCDEF";

// Bytes of a dump line that is not closed by an F7: 84 byte texts, the first length above 250
// characters.
constexpr std::size_t MaxDumpLineBytes = 84;

// Bit 8 set marks a character that is not a digit, so that one OR of the high and low halves
// tells both the byte and whether the pair is good.
constexpr std::uint16_t BadDigit = 0x100;

struct TDigitTables
{
    std::uint16_t High[256];
    std::uint16_t Low[256];
};

constexpr TDigitTables MakeDigitTables()
{
    TDigitTables tables{};
    for (int c = 0; c < 256; ++c) {
        int value = -1;
        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (c >= 'A' && c <= 'F')
            value = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        tables.High[c] = value < 0 ? BadDigit : static_cast<std::uint16_t>(value << 4);
        tables.Low[c] = value < 0 ? BadDigit : static_cast<std::uint16_t>(value);
    }
    return tables;
}

constexpr TDigitTables Digits = MakeDigitTables();

// "XX " of every byte, padded to four characters so that one store writes a byte text.
struct TByteTexts
{
    char Text[256][4];
};

constexpr TByteTexts MakeByteTexts()
{
    TByteTexts texts{};
    for (int b = 0; b < 256; ++b) {
        texts.Text[b][0] = HexDigits[static_cast<std::size_t>(b >> 4)];
        texts.Text[b][1] = HexDigits[static_cast<std::size_t>(b & 0x0F)];
        texts.Text[b][2] = ' ';
        texts.Text[b][3] = ' ';
    }
    return texts;
}

constexpr TByteTexts ByteTexts = MakeByteTexts();

// Table index of a line's character: a UTF-16 unit above Latin-1 is no digit, as 0xFF is not.
inline std::size_t Index(char c) noexcept
{
    return static_cast<unsigned char>(c);
}
inline std::size_t Index(char16_t c) noexcept
{
    return c < 256 ? c : 0xFF;
}

// The pair at text[0..1]: the byte, or a value with BadDigit set.
template <typename Char> inline unsigned PairValue(const Char* text) noexcept
{
    return Digits.High[Index(text[0])] | Digits.Low[Index(text[1])];
}

// Pair positions of a line of length characters: 0, 3, 6, ... while position + 1 < length.
constexpr std::size_t PairPositions(std::size_t length) noexcept
{
    return (length + 1) / 3;
}

// Parses the pairs of a line and writes its good bytes to out, which holds
// PairPositions(length) bytes; returns the count. Every pair is stored and the count moves on
// only for a good one: no branch on the data, so a dump parses at the speed of memory.
template <typename Char>
std::size_t ParseGridScalar(const Char* text, std::size_t length, std::uint8_t* out) noexcept
{
    const std::size_t pairs = PairPositions(length);
    std::size_t count = 0;
    for (std::size_t i = 0; i < pairs; ++i) {
        const unsigned value = PairValue(text + 3 * i);
        out[count] = static_cast<std::uint8_t>(value);
        count += ((value >> 8) ^ 1U);
    }
    return count;
}

template <typename Char>
std::size_t ParseGrid(const Char* text, std::size_t length, std::uint8_t* out) noexcept;
char* PutByteTexts(const std::uint8_t* bytes, std::size_t count, char* out) noexcept;

template <typename Char> std::size_t CountGrid(const Char* text, std::size_t length) noexcept
{
    const std::size_t pairs = PairPositions(length);
    std::size_t count = 0;
    for (std::size_t i = 0; i < pairs; ++i)
        count += ((PairValue(text + 3 * i) >> 8) ^ 1U);
    return count;
}

// Pairs parsed at a time into scratch space: callers' buffers must keep what lies past the
// count, so the grid is parsed into scratch and only good bytes are copied out.
constexpr std::size_t ChunkPairs = 256;

// Hands the good bytes of the line to put, chunk by chunk; put answers whether to go on.
template <typename Char, typename Put>
void ForEachChunk(const Char* text, std::size_t length, Put&& put)
{
    std::uint8_t scratch[ChunkPairs];
    std::size_t position = 0;
    while (position + 1 < length) {
        const std::size_t span = std::min(length - position, ChunkPairs * 3);
        const std::size_t count = ParseGrid(text + position, span, scratch);
        if (count > 0 && !put(scratch, count))
            return;
        position += span;
    }
}

template <typename Char>
std::size_t ToFixedBuffer(const Char* text, std::size_t length, TLineBuffer& buffer) noexcept
{
    std::size_t count = 0;
    ForEachChunk(text, length, [&](const std::uint8_t* bytes, std::size_t n) {
        const std::size_t take = std::min(n, buffer.size() - count);
        std::memcpy(buffer.data() + count, bytes, take);
        count += take;
        return count < buffer.size();
    });
    return count;
}

template <typename Char>
std::size_t ToVector(const Char* text, std::size_t length, std::vector<std::uint8_t>& buffer)
{
    std::size_t count = 0;
    ForEachChunk(text, length, [&](const std::uint8_t* bytes, std::size_t n) {
        if (buffer.size() < count + n)
            buffer.resize(count + n);
        std::memcpy(buffer.data() + count, bytes, n);
        count += n;
        return true;
    });
    return count;
}

const char16_t* Units(QStringView text) noexcept
{
    return reinterpret_cast<const char16_t*>(text.utf16());
}

std::size_t Length(QStringView text) noexcept
{
    return static_cast<std::size_t>(text.size());
}

// Writes the byte texts of count bytes; the padding of the last one is not written.
inline char* PutByteTextsScalar(const std::uint8_t* bytes, std::size_t count, char* out) noexcept
{
    for (std::size_t i = 0; i + 1 < count; ++i) {
        std::memcpy(out, ByteTexts.Text[bytes[i]], 4);
        out += 3;
    }
    std::memcpy(out, ByteTexts.Text[bytes[count - 1]], 3);
    return out + 3;
}

#if defined(__x86_64__) || defined(__i386__)
#define TREVLO_HEX_SSSE3 1
#endif

#ifdef TREVLO_HEX_SSSE3
// Sixteen pairs or sixteen byte texts at a time with SSSE3's byte shuffle, on processors
// that have it (nearly every x86-64); the others take the scalar loops.
const bool HaveSsse3 = __builtin_cpu_supports("ssse3");

// Shuffle masks between the three 16-character vectors of 48 characters of text (16 cells of
// three) and one vector of 16 lanes: lane j is the character at 3j + offset; -1 takes nothing.
struct TCellMasks
{
    alignas(16) std::int8_t Mask[3][16];
};

constexpr TCellMasks MakeGatherMasks(int offset)
{
    TCellMasks masks{};
    for (int part = 0; part < 3; ++part)
        for (int j = 0; j < 16; ++j) {
            const int position = 3 * j + offset - 16 * part;
            masks.Mask[part][j] = position >= 0 && position < 16
                                      ? static_cast<std::int8_t>(position)
                                      : std::int8_t(-1);
        }
    return masks;
}

// The other way: lane k of text vector part takes lane (16 part + k) / 3 of the source when
// that character is the cell's character at offset.
constexpr TCellMasks MakeScatterMasks(int offset)
{
    TCellMasks masks{};
    for (int part = 0; part < 3; ++part)
        for (int k = 0; k < 16; ++k) {
            const int position = 16 * part + k;
            masks.Mask[part][k] =
                position % 3 == offset ? static_cast<std::int8_t>(position / 3) : std::int8_t(-1);
        }
    return masks;
}

constexpr TCellMasks HighGather = MakeGatherMasks(0);
constexpr TCellMasks LowGather = MakeGatherMasks(1);
constexpr TCellMasks HighScatter = MakeScatterMasks(0);
constexpr TCellMasks LowScatter = MakeScatterMasks(1);

struct TSpaces
{
    alignas(16) char Text[3][16];
};

constexpr TSpaces MakeSpaces()
{
    TSpaces spaces{};
    for (int position = 0; position < 48; ++position)
        spaces.Text[position / 16][position % 16] = position % 3 == 2 ? ' ' : '\0';
    return spaces;
}

constexpr TSpaces Spaces = MakeSpaces();

__attribute__((target("ssse3"))) inline __m128i Load(const void* p) noexcept
{
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

__attribute__((target("ssse3"))) inline __m128i Gather(__m128i a, __m128i b, __m128i c,
                                                       const TCellMasks& masks) noexcept
{
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, Load(masks.Mask[0])),
                                     _mm_shuffle_epi8(b, Load(masks.Mask[1]))),
                        _mm_shuffle_epi8(c, Load(masks.Mask[2])));
}

// Digit values of 16 characters; valid has all bits set in the lanes of digits.
__attribute__((target("ssse3"))) inline __m128i Nibbles(__m128i chars, __m128i& valid) noexcept
{
    const __m128i digit = _mm_sub_epi8(chars, _mm_set1_epi8('0'));
    const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
    const __m128i letter =
        _mm_sub_epi8(_mm_or_si128(chars, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
    valid = _mm_or_si128(isDigit, isLetter);
    return _mm_or_si128(_mm_and_si128(digit, isDigit),
                        _mm_and_si128(_mm_add_epi8(letter, _mm_set1_epi8(10)), isLetter));
}

// Sixteen cells of text to bytes; false when a pair among them is not two digits.
__attribute__((target("ssse3"))) inline bool ParseCells(__m128i a, __m128i b, __m128i c,
                                                        std::uint8_t* out) noexcept
{
    __m128i highValid;
    __m128i lowValid;
    const __m128i high = Nibbles(Gather(a, b, c, HighGather), highValid);
    const __m128i low = Nibbles(Gather(a, b, c, LowGather), lowValid);
    if (_mm_movemask_epi8(_mm_and_si128(highValid, lowValid)) != 0xFFFF)
        return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(_mm_slli_epi16(high, 4), low));
    return true;
}

__attribute__((target("ssse3"))) std::size_t ParseGridSsse3(const char* text, std::size_t length,
                                                            std::uint8_t* out) noexcept
{
    std::size_t count = 0;
    std::size_t position = 0;
    for (; position + 48 <= length; position += 48) {
        const char* cells = text + position;
        if (ParseCells(Load(cells), Load(cells + 16), Load(cells + 32), out + count))
            count += 16;
        else
            count += ParseGridScalar(cells, 48, out + count);
    }
    return count + ParseGridScalar(text + position, length - position, out + count);
}

__attribute__((target("ssse3"))) std::size_t
ParseGridSsse3(const char16_t* text, std::size_t length, std::uint8_t* out) noexcept
{
    std::size_t count = 0;
    std::size_t position = 0;
    // Units above 255 saturate to 0 or 255, neither of them a digit.
    for (; position + 48 <= length; position += 48) {
        const char16_t* cells = text + position;
        const __m128i a = _mm_packus_epi16(Load(cells), Load(cells + 8));
        const __m128i b = _mm_packus_epi16(Load(cells + 16), Load(cells + 24));
        const __m128i c = _mm_packus_epi16(Load(cells + 32), Load(cells + 40));
        if (ParseCells(a, b, c, out + count))
            count += 16;
        else
            count += ParseGridScalar(cells, 48, out + count);
    }
    return count + ParseGridScalar(text + position, length - position, out + count);
}

// Parses whole blocks of 16 cells from the start of text while they hold neither a line feed
// nor a character outside ASCII; answers the characters parsed and adds the bytes to count.
__attribute__((target("ssse3"))) std::size_t
ParseCleanBlocks(std::string_view text, std::uint8_t* out, std::size_t& count) noexcept
{
    const __m128i feed = _mm_set1_epi8('\n');
    std::size_t position = 0;
    for (; position + 48 <= text.size(); position += 48) {
        const char* cells = text.data() + position;
        const __m128i a = Load(cells);
        const __m128i b = Load(cells + 16);
        const __m128i c = Load(cells + 32);
        const __m128i feeds =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, feed), _mm_cmpeq_epi8(b, feed)),
                         _mm_cmpeq_epi8(c, feed));
        if (_mm_movemask_epi8(_mm_or_si128(feeds, _mm_or_si128(_mm_or_si128(a, b), c))) != 0)
            break;
        if (ParseCells(a, b, c, out + count))
            count += 16;
        else
            count += ParseGridScalar(cells, 48, out + count);
    }
    return position;
}

__attribute__((target("ssse3"))) char* PutByteTextsSsse3(const std::uint8_t* bytes,
                                                         std::size_t count, char* out) noexcept
{
    const __m128i digits = Load("0123456789ABCDEF");
    const __m128i nibble = _mm_set1_epi8(0x0F);
    for (; count >= 16; count -= 16, bytes += 16, out += 48) {
        const __m128i value = Load(bytes);
        const __m128i high =
            _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(value, 4), nibble));
        const __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(value, nibble));
        for (int part = 0; part < 3; ++part) {
            const __m128i text =
                _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(high, Load(HighScatter.Mask[part])),
                                          _mm_shuffle_epi8(low, Load(LowScatter.Mask[part]))),
                             Load(Spaces.Text[part]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * part), text);
        }
    }
    return count > 0 ? PutByteTextsScalar(bytes, count, out) : out;
}
#endif

template <typename Char>
std::size_t ParseGrid(const Char* text, std::size_t length, std::uint8_t* out) noexcept
{
#ifdef TREVLO_HEX_SSSE3
    if (HaveSsse3)
        return ParseGridSsse3(text, length, out);
#endif
    return ParseGridScalar(text, length, out);
}

char* PutByteTexts(const std::uint8_t* bytes, std::size_t count, char* out) noexcept
{
#ifdef TREVLO_HEX_SSSE3
    if (HaveSsse3)
        return PutByteTextsSsse3(bytes, count, out);
#endif
    return PutByteTextsScalar(bytes, count, out);
}

bool IsAscii(std::string_view text) noexcept
{
    const char* p = text.data();
    std::size_t n = text.size();
    std::uint64_t high = 0;
#ifdef __SSE2__
    __m128i wide = _mm_setzero_si128();
    for (; n >= 64; n -= 64, p += 64) {
        const auto* block = reinterpret_cast<const __m128i*>(p);
        wide = _mm_or_si128(
            wide,
            _mm_or_si128(_mm_or_si128(_mm_loadu_si128(block), _mm_loadu_si128(block + 1)),
                         _mm_or_si128(_mm_loadu_si128(block + 2), _mm_loadu_si128(block + 3))));
    }
    if (_mm_movemask_epi8(wide) != 0)
        return false;
#endif
    for (; n >= 8; n -= 8, p += 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        high |= word;
    }
    for (; n > 0; --n, ++p)
        high |= static_cast<unsigned char>(*p);
    return (high & 0x8080808080808080ULL) == 0;
}

// Takes the next piece of the current line from text, up to a line feed or the end, and
// answers whether a line feed ended it. Pieces of ASCII go to ascii as they come; from the
// first piece with other characters on, the rest of the line is held to be decoded whole.
template <typename Ascii>
bool TakeLinePiece(std::string_view& text, bool& decodeLine, std::string& held, Ascii&& ascii)
{
    const auto* feed = static_cast<const char*>(std::memchr(text.data(), '\n', text.size()));
    const std::size_t length = feed ? static_cast<std::size_t>(feed - text.data()) : text.size();
    const std::string_view part = text.substr(0, length);
    if (!decodeLine && !IsAscii(part))
        decodeLine = true;
    if (decodeLine)
        held.append(part);
    else
        ascii(part);
    text.remove_prefix(feed ? length + 1 : length);
    return feed != nullptr;
}

} // namespace

bool HexPairToByte(std::string_view text, std::uint8_t& value) noexcept
{
    if (text.size() < 2)
        return false;
    const unsigned pair = PairValue(text.data());
    if (pair & BadDigit)
        return false;
    value = static_cast<std::uint8_t>(pair);
    return true;
}

bool HexPairToByte(QStringView text, std::uint8_t& value) noexcept
{
    if (text.size() < 2)
        return false;
    const unsigned pair = PairValue(Units(text));
    if (pair & BadDigit)
        return false;
    value = static_cast<std::uint8_t>(pair);
    return true;
}

std::size_t HexLineByteCount(std::string_view line) noexcept
{
    return CountGrid(line.data(), line.size());
}
std::size_t HexLineByteCount(QStringView line) noexcept
{
    return CountGrid(Units(line), Length(line));
}

std::size_t HexLineToBytes(std::string_view line, TLineBuffer& buffer) noexcept
{
    return ToFixedBuffer(line.data(), line.size(), buffer);
}

std::size_t HexLineToBytes(QStringView line, TLineBuffer& buffer) noexcept
{
    return ToFixedBuffer(Units(line), Length(line), buffer);
}

std::size_t HexLineToBytes(std::string_view line, std::vector<std::uint8_t>& buffer)
{
    return ToVector(line.data(), line.size(), buffer);
}

std::size_t HexLineToBytes(QStringView line, std::vector<std::uint8_t>& buffer)
{
    return ToVector(Units(line), Length(line), buffer);
}

std::size_t THexLineFormatter::Format(std::span<const std::uint8_t> bytes, char* out) noexcept
{
    char* const start = out;
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* const end = p + bytes.size();
    while (p < end) {
        const std::size_t run =
            std::min(MaxDumpLineBytes - lineBytes_, static_cast<std::size_t>(end - p));
        const auto* f7 = static_cast<const std::uint8_t*>(std::memchr(p, 0xF7, run));
        const std::size_t take = f7 ? static_cast<std::size_t>(f7 - p) + 1 : run;
        out = PutByteTexts(p, take, out);
        p += take;
        lineBytes_ += take;
        if (f7 || lineBytes_ == MaxDumpLineBytes) {
            *out++ = '\n';
            lineBytes_ = 0;
        }
    }
    return static_cast<std::size_t>(out - start);
}

std::size_t THexLineFormatter::Finish(char* out) noexcept
{
    if (lineBytes_ == 0)
        return 0;
    lineBytes_ = 0;
    *out = '\n';
    return 1;
}

std::size_t BytesToHexText(std::span<const std::uint8_t> bytes, std::string& text)
{
    if (bytes.empty())
        return 0;
    const std::size_t old = text.size();
    text.resize(old + THexLineFormatter::Capacity(bytes.size()));
    THexLineFormatter formatter;
    std::size_t written = formatter.Format(bytes, text.data() + old);
    written += formatter.Finish(text.data() + old + written);
    text.resize(old + written);
    return static_cast<std::size_t>(
        std::count(text.begin() + static_cast<std::ptrdiff_t>(old), text.end(), '\n'));
}

void BytesToHexLines(std::span<const std::uint8_t> bytes, const TAddLine& addLine)
{
    // One dump line at a time, formatted in place: addLine may keep the lines before a failure.
    std::string line;
    line.reserve(MaxDumpLineBytes * 3 + 1);
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* const end = p + bytes.size();
    while (p < end) {
        const std::size_t run = std::min(MaxDumpLineBytes, static_cast<std::size_t>(end - p));
        const auto* f7 = static_cast<const std::uint8_t*>(std::memchr(p, 0xF7, run));
        const std::size_t take = f7 ? static_cast<std::size_t>(f7 - p) + 1 : run;
        line.resize(take * 3 + 1);
        PutByteTexts(p, take, line.data());
        line.resize(take * 3);
        p += take;
        addLine(line);
    }
}

void BytesToHexLines(const std::uint8_t* bytes, std::size_t count, const TAddLine& addLine)
{
    if (count == 0)
        return;
    BytesToHexLines(std::span<const std::uint8_t>(bytes, count), addLine);
}

void THexTextParser::Parse(std::string_view text, std::vector<std::uint8_t>& out)
{
    // One resize for the whole piece: a line of ASCII yields at most a byte per cell.
    std::size_t count = out.size();
    out.resize(count + (heldCount_ + text.size() + 3) / 3 + 1);
    while (!text.empty()) {
#ifdef TREVLO_HEX_SSSE3
        if (HaveSsse3 && !decodeLine_ && heldCount_ == 0) {
            const std::size_t parsed = ParseCleanBlocks(text, out.data(), count);
            parsedChars_ += parsed;
            text.remove_prefix(parsed);
        }
#endif
        const bool feed = TakeLinePiece(text, decodeLine_, held_, [&](std::string_view part) {
            count = ParseAscii(part, out.data(), count);
        });
        if (feed) {
            count = EndLine(out, count);
            // A decoded line may have taken the room of the lines after it.
            const std::size_t room = (text.size() + 3) / 3 + 1;
            if (out.size() < count + room)
                out.resize(count + room);
        }
    }
    out.resize(count);
}

void THexTextParser::Finish(std::vector<std::uint8_t>& out)
{
    std::size_t count = out.size();
    // The cell left over holds at most one pair; a decoded line makes its own room.
    out.resize(count + 1);
    out.resize(EndLine(out, count));
}

std::size_t THexTextParser::ParseAscii(std::string_view text, std::uint8_t* out,
                                       std::size_t count) noexcept
{
    // Complete the grid cell left over from the last piece, then parse whole cells in place.
    if (heldCount_ > 0) {
        const std::size_t fill = std::min(3 - heldCount_, text.size());
        std::memcpy(heldCell_ + heldCount_, text.data(), fill);
        heldCount_ += fill;
        text.remove_prefix(fill);
        if (heldCount_ < 3)
            return count;
        count += ParseGrid(heldCell_, 3, out + count);
        heldCount_ = 0;
        parsedChars_ += 3;
    }
    const std::size_t whole = text.size() / 3 * 3;
    count += ParseGrid(text.data(), whole, out + count);
    parsedChars_ += whole;
    heldCount_ = text.size() - whole;
    std::memcpy(heldCell_, text.data() + whole, heldCount_);
    return count;
}

std::size_t THexTextParser::EndLine(std::vector<std::uint8_t>& out, std::size_t count)
{
    if (decodeLine_) {
        // What went before on this line was ASCII in whole cells, one character each: the rest
        // decoded on its own sits on the same grid. The decoder drops a byte order mark at the
        // start of a text, so a rest that does not start the line goes behind a cell that
        // yields nothing.
        std::string rest = parsedChars_ == 0 ? std::string() : std::string("   ");
        rest.append(heldCell_, heldCount_);
        rest.append(held_);
        const QString line = QString::fromUtf8(rest.data(), static_cast<qsizetype>(rest.size()));
        const std::size_t pairs = PairPositions(static_cast<std::size_t>(line.size()));
        if (out.size() < count + pairs)
            out.resize(count + pairs);
        count += ParseGrid(Units(line), Length(line), out.data() + count);
    } else if (heldCount_ > 0) {
        count += ParseGrid(heldCell_, heldCount_, out.data() + count);
    }
    held_.clear();
    heldCount_ = 0;
    decodeLine_ = false;
    parsedChars_ = 0;
    return count;
}

std::string ShortMessageLine(std::uint8_t status, std::uint8_t firstData, std::uint8_t secondData)
{
    std::string line(9, ' ');
    std::memcpy(line.data(), ByteTexts.Text[status], 3);
    std::memcpy(line.data() + 3, ByteTexts.Text[firstData], 3);
    std::memcpy(line.data() + 6, ByteTexts.Text[secondData], 3);
    line.resize(8);
    return line;
}

namespace {

using TLineState = THexGridWatch::TLineState;

inline char16_t Unit(char c) noexcept
{
    return static_cast<unsigned char>(c);
}
inline char16_t Unit(char16_t c) noexcept
{
    return c;
}

inline bool IsBlank(char16_t c) noexcept
{
    return c == u' ' || c == u'\t' || QChar::isSpace(c);
}

inline bool IsDigit(char16_t c) noexcept
{
    return c < 256 && !(Digits.Low[c] & BadDigit);
}

// Reads count characters of the line on from where it stands. Once a fault is found the rest
// of the line is only counted.
// A cell of three characters that reads as it shows: two digits and a separator that is not.
template <typename Char> inline bool GoodCell(const Char* cell) noexcept
{
    return !(PairValue(cell) & BadDigit) && (Digits.Low[Index(cell[2])] & BadDigit);
}

template <typename Char> std::size_t GoodCellsScalar(const Char* text, std::size_t count) noexcept
{
    std::size_t good = 0;
    while (good + 3 <= count && GoodCell(text + good))
        good += 3;
    return good;
}

#ifdef TREVLO_HEX_SSSE3
constexpr TCellMasks SeparatorGather = MakeGatherMasks(2);

// Sixteen cells at once: every pair two digits, no separator a digit.
__attribute__((target("ssse3"))) inline bool GoodBlock(__m128i a, __m128i b, __m128i c) noexcept
{
    __m128i highValid;
    __m128i lowValid;
    __m128i separatorDigit;
    (void)Nibbles(Gather(a, b, c, HighGather), highValid);
    (void)Nibbles(Gather(a, b, c, LowGather), lowValid);
    (void)Nibbles(Gather(a, b, c, SeparatorGather), separatorDigit);
    return _mm_movemask_epi8(
               _mm_andnot_si128(separatorDigit, _mm_and_si128(highValid, lowValid))) == 0xFFFF;
}

__attribute__((target("ssse3"))) std::size_t GoodCellsSsse3(const char* text,
                                                            std::size_t count) noexcept
{
    std::size_t good = 0;
    for (; good + 48 <= count; good += 48) {
        const char* cells = text + good;
        if (!GoodBlock(Load(cells), Load(cells + 16), Load(cells + 32)))
            break;
    }
    return good + GoodCellsScalar(text + good, count - good);
}

__attribute__((target("ssse3"))) std::size_t GoodCellsSsse3(const char16_t* text,
                                                            std::size_t count) noexcept
{
    std::size_t good = 0;
    // Units above 255 saturate to 0 or 255: no digit, so a good separator and a bad digit.
    for (; good + 48 <= count; good += 48) {
        const char16_t* cells = text + good;
        const __m128i a = _mm_packus_epi16(Load(cells), Load(cells + 8));
        const __m128i b = _mm_packus_epi16(Load(cells + 16), Load(cells + 24));
        const __m128i c = _mm_packus_epi16(Load(cells + 32), Load(cells + 40));
        if (!GoodBlock(a, b, c))
            break;
    }
    return good + GoodCellsScalar(text + good, count - good);
}
#endif

// The characters, in whole cells from the start of text, that read as they show.
template <typename Char> std::size_t GoodCells(const Char* text, std::size_t count) noexcept
{
#ifdef TREVLO_HEX_SSSE3
    if (HaveSsse3)
        return GoodCellsSsse3(text, count);
#endif
    return GoodCellsScalar(text, count);
}

// Reads count characters of the line on from where it stands. Once a fault is found the rest
// of the line is only counted.
template <typename Char> void TakeGrid(TLineState& s, const Char* text, std::size_t count) noexcept
{
    const std::size_t endColumn = s.Column + count;
    std::size_t column = s.Column;
    std::size_t i = 0;
    while (i < count && !s.Fault) {
        // A line on its grid goes by in whole cells; a character at a time only around the
        // places that need a closer look.
        if (column % 3 == 0 && !s.Blank) {
            const std::size_t good = GoodCells(text + i, count - i);
            if (good > 0) {
                i += good;
                column += good;
                s.ContentEnd = column - 1;
                s.LastChar = Unit(text[i - 2]);
                if (i == count)
                    break;
            }
        }
        const char16_t c = Unit(text[i]);
        const bool digitGoesHere = column % 3 != 2;
        if (IsBlank(c)) {
            if (digitGoesHere && !s.Blank)
                s.Blank = TGridFault{TGridFault::TKind::NotADigit, column, c};
        } else if (s.Blank) {
            s.Fault = s.Blank;
        } else if (digitGoesHere != IsDigit(c)) {
            s.Fault = TGridFault{digitGoesHere ? TGridFault::TKind::NotADigit
                                               : TGridFault::TKind::DigitAsSeparator,
                                 column, c};
        } else {
            s.ContentEnd = column + 1;
            s.LastChar = c;
        }
        ++i;
        ++column;
    }
    s.Column = endColumn;
}

std::optional<TGridFault> EndGrid(TLineState& s) noexcept
{
    std::optional<TGridFault> fault = s.Fault;
    if (!fault && s.ContentEnd % 3 == 1)
        fault = TGridFault{TGridFault::TKind::HalfPair, s.ContentEnd - 1, s.LastChar};
    s = TLineState();
    return fault;
}

std::string CharText(char16_t c)
{
    if (c == u' ')
        return "a space";
    if (c == u'\t')
        return "a tab";
    if (c < 0x20 || c == 0x7F || IsBlank(c)) {
        char text[24];
        std::snprintf(text, sizeof text, "character U+%04X", static_cast<unsigned>(c));
        return text;
    }
    // Appended, not joined with +: GCC 12 warns falsely (-Wrestrict) about the joined form.
    std::string text(1, '"');
    text += QString(QChar(c)).toStdString();
    text += '"';
    return text;
}

} // namespace

std::optional<TGridFault> FindGridFault(QStringView line) noexcept
{
    TLineState state;
    TakeGrid(state, Units(line), Length(line));
    return EndGrid(state);
}

std::optional<TGridFault> FindGridFault(std::string_view line) noexcept
{
    TLineState state;
    TakeGrid(state, line.data(), line.size());
    return EndGrid(state);
}

std::string GridFaultText(std::uint64_t lineNumber, const TGridFault& fault)
{
    std::string text = "line " + std::to_string(lineNumber) + ", column " +
                       std::to_string(fault.Column + 1) + " holds ";
    switch (fault.Kind) {
    case TGridFault::TKind::DigitAsSeparator:
        return text + "hex digit " + CharText(fault.Char) + " where a separator belongs";
    case TGridFault::TKind::NotADigit:
        return text + CharText(fault.Char) + " where a hex digit belongs";
    case TGridFault::TKind::HalfPair:
        return text + "a lone hex digit " + CharText(fault.Char) + " at the end";
    }
    return text;
}

void THexGridWatch::Take(std::string_view text)
{
    while (!text.empty()) {
        if (TakeLinePiece(text, decodeLine_, held_, [this](std::string_view part) {
                TakeGrid(line_, part.data(), part.size());
            }))
            EndLine();
    }
}

void THexGridWatch::Finish()
{
    EndLine();
}

void THexGridWatch::EndLine()
{
    if (decodeLine_) {
        // Decoded as the parser decodes it: behind three blanks when the line began in ASCII,
        // so that a byte order mark in the middle stays a character of the line.
        const bool started = line_.Column > 0;
        std::string rest = started ? std::string("   ") : std::string();
        rest.append(held_);
        const QString decoded = QString::fromUtf8(rest.data(), static_cast<qsizetype>(rest.size()));
        const QStringView units = QStringView(decoded).sliced(started ? 3 : 0);
        TakeGrid(line_, Units(units), Length(units));
        held_.clear();
        decodeLine_ = false;
    }
    if (const std::optional<TGridFault> fault = EndGrid(line_)) {
        if (offGridLines_++ == 0) {
            first_ = *fault;
            firstLine_ = lineNumber_;
        }
    }
    ++lineNumber_;
}
