#pragma once

// One table of odd and ordinary byte streams and what must come out at the far end of any
// transport: the Loopback, JACK and the ALSA sequencer are all judged by it.
//
// The far end is the input device of the driver service, seen through its callback:
//   S  a short message (MIM_DATA), its bytes as the message has them
//   L  a complete SysEx in one buffer (MIM_LONGDATA), F0 .. F7
//   X  a SysEx that was cut short (MIM_LONGERROR), the bytes that came before the cut
//
// What MIDI asks of a receiver, and so what every row expects:
// - Running status: data bytes after a complete channel message repeat its status. Any
//   system common byte (F1-F7, the undefined F4 and F5 included) cancels it; real-time bytes
//   and SysEx do not carry it on (F0 cancels it too).
// - Real-time bytes (F8-FF) may come anywhere, even between the bytes of a message or inside
//   a SysEx, and interrupt nothing: they arrive as they came, before the message they were
//   inside of.
// - The undefined real-time bytes F9 and FD are ignored: no transport can carry them
//   (the ALSA sequencer has no event for them), and they do not end a SysEx.
// - The undefined system common bytes F4 and F5 carry no message; being status bytes, they
//   end a SysEx in progress, which then arrives as cut (X), and cancel running status.
// - Any other status byte but F7 (a channel message, system common, a new F0) ends a SysEx
//   in progress the same way: it arrives cut (X), and the new message follows.
// - An F7 without a SysEx open, and data bytes with no status to belong to, are dropped;
//   no receiver could read them.
// - An unterminated SysEx stays open until something ends it; here the row's end marker
//   does, so it arrives cut.
// - How a transport cuts a SysEx into pieces (JACK events of 4,096 bytes, ALSA events of
//   256) and how the sender split it into long messages never shows: a complete SysEx
//   arrives as one buffer when the buffer is big enough.
//
// - A SysEx cut short by its sender is not a loss: no transport counts one at the far end.
//
// Each row ends with the marker F2 7F 7F (song position: a system common message that ends
// whatever the row left open and cancels running status), sent as a message of its own; the
// far end must show it last.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

namespace framing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes HexBytes(const QString& text)
{
    Bytes b;
    for (const QString& pair : text.split(' ', Qt::SkipEmptyParts))
        b.push_back(static_cast<std::uint8_t>(pair.toUInt(nullptr, 16)));
    return b;
}

inline QString HexText(const Bytes& bytes)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                          static_cast<qsizetype>(bytes.size()))
                                   .toHex(' ')
                                   .toUpper());
}

// A SysEx of size bytes in all whose data bytes show any byte out of place.
inline Bytes SysexOf(std::size_t size)
{
    Bytes b(size);
    for (std::size_t i = 1; i + 1 < size; ++i)
        b[i] = static_cast<std::uint8_t>((i * 7 + i / 128) & 0x7F);
    b.front() = 0xF0;
    b.back() = 0xF7;
    return b;
}

inline const Bytes EndMarker = {0xF2, 0x7F, 0x7F};

// The transports a row runs over; a row that one of them cannot pass says which and why.
enum Transport : unsigned
{
    Loopback = 1,
    Jackd2 = 2,
    PipeWire = 4,
    Alsa = 8,
};

struct Known
{
    unsigned transports = 0; // where the row fails
    const char* why = nullptr;
};

struct Row
{
    const char* name;
    std::vector<Bytes> messages; // each one long message, unless words says otherwise
    QString expected;            // the far-end events before the marker, "; " between them
    Known known = {};
    // Messages sent as a packed short message (three bytes, lowest first), as a line of one
    // to three bytes is: true at the index of each. Empty: every message is a long one.
    std::vector<bool> words = {};
};

// A server that rewrites messages on its way, not a framing fault of ours.
inline constexpr Known PipeWireVelocityZero = {
    PipeWire, "PipeWire's JACK turns a note-on of velocity 0 into a note-off 8n nn 40"};

inline std::vector<Row> Rows()
{
    const auto m = [](std::initializer_list<const char*> pieces) {
        std::vector<Bytes> out;
        for (const char* p : pieces)
            out.push_back(HexBytes(QString::fromLatin1(p)));
        return out;
    };
    std::vector<Row> rows = {
        {"plain notes", m({"90 3C 64 80 3C 40 B0 07 7F C5 11 E0 00 40"}),
         "S 90 3C 64; S 80 3C 40; S B0 07 7F; S C5 11; S E0 00 40"},
        {"running status", m({"90 3C 64 3E 64 3C 01 C1 05 06"}),
         "S 90 3C 64; S 90 3E 64; S 90 3C 01; S C1 05; S C1 06"},
        {"note-on of velocity 0", m({"90 3C 64 3C 00"}), "S 90 3C 64; S 90 3C 00",
         PipeWireVelocityZero},
        {"running status across messages", m({"90 3C", "64 3E", "64"}), "S 90 3C 64; S 90 3E 64"},
        {"real-time inside a note", m({"90 3C F8 64 3E FA 64"}),
         "S F8; S 90 3C 64; S FA; S 90 3E 64"},
        {"system common cancels running status", m({"90 3C 64 F6 3E 64 F3 05"}),
         "S 90 3C 64; S F6; S F3 05"},
        {"data bytes without status", m({"3C 64 90 3C 64"}), "S 90 3C 64"},
        {"empty SysEx", m({"F0 F7"}), "L F0 F7"},
        {"real-time inside SysEx", m({"F0 01 F8 02 FA 03 FE 04 F7"}),
         "S F8; S FA; S FE; L F0 01 02 03 04 F7"},
        {"F4 inside SysEx", m({"F0 01 F4 02 F7"}), "X F0 01"},
        {"F5 inside SysEx", m({"F0 01 F5 02 F7"}), "X F0 01"},
        {"F9 inside SysEx", m({"F0 01 F9 02 F7"}), "L F0 01 02 F7"},
        {"FD inside SysEx", m({"F0 01 FD 02 F7"}), "L F0 01 02 F7"},
        {"F4 F5 cancel running status", m({"90 3C 64 F4 3E 64 90 3C 64 F5 3E 64"}),
         "S 90 3C 64; S 90 3C 64"},
        {"F9 FD keep running status", m({"90 3C 64 F9 3E 64 FD 3F 64"}),
         "S 90 3C 64; S 90 3E 64; S 90 3F 64"},
        {"unterminated SysEx", m({"F0 01 02 03"}), "X F0 01 02 03"},
        {"note ends SysEx", m({"F0 01 02 90 3C 64 F7"}), "X F0 01 02; S 90 3C 64"},
        {"F0 inside SysEx", m({"F0 01 F0 02 F7"}), "X F0 01; L F0 02 F7"},
        {"F7 without F0", m({"F7 90 3C 64 F7"}), "S 90 3C 64"},
        {"F7 twice", m({"F0 01 F7 F7"}), "L F0 01 F7"},
        {"SysEx across messages", m({"F0 01 02", "03 04", "05 F7"}), "L F0 01 02 03 04 05 F7"},
        {"real-time between SysEx messages", m({"F0 01", "F8", "02 F7"}), "S F8; L F0 01 02 F7"},
        {"F4 between SysEx messages", m({"F0 01 02", "F4", "03 F7"}), "X F0 01 02"},
        {"SysEx then note", m({"F0 01 F7 90 3C 64"}), "L F0 01 F7; S 90 3C 64"},
    };
    // Larger than a JACK event and than many ALSA events, as one message and in pieces.
    const Bytes big = SysexOf(5000);
    rows.push_back({"5000-byte SysEx", {big}, "L " + HexText(big)});
    std::vector<Bytes> pieces;
    for (std::size_t at = 0; at < big.size(); at += 999)
        pieces.emplace_back(big.begin() + static_cast<std::ptrdiff_t>(at),
                            big.begin() +
                                static_cast<std::ptrdiff_t>(std::min(at + 999, big.size())));
    rows.push_back({"5000-byte SysEx in pieces", pieces, "L " + HexText(big)});
    return rows;
}

// Short messages as the ports hand them over: three bytes packed in a word whatever the
// message's length. Where the word's bytes end is read by the stream on the wire: a message
// ends where MIDI says, a 00 after it is the word's padding; inside a SysEx the zeros at the
// end are padding, the bytes before them go on the SysEx. Long messages ("L ...") set the
// stage.
inline std::vector<Row> WordRows()
{
    const auto m = [](std::initializer_list<const char*> pieces) {
        Row row{};
        for (const char* p : pieces) {
            const QString text = QString::fromLatin1(p);
            const bool word = !text.startsWith("L ");
            row.messages.push_back(HexBytes(word ? text : text.mid(2)));
            row.words.push_back(word);
        }
        return row;
    };
    const auto row = [](const char* name, Row r, const char* expected, Known known = {}) {
        r.name = name;
        r.expected = QString::fromLatin1(expected);
        r.known = known;
        return r;
    };
    return {
        row("note on as a word", m({"90 3C 64"}), "S 90 3C 64"),
        row("program change as a word", m({"C3 05 00"}), "S C3 05"),
        row("channel pressure as a word", m({"DF 40 00"}), "S DF 40"),
        row("pitch bend as a word", m({"E1 00 40"}), "S E1 00 40"),
        row("timing clock as a word", m({"F8 00 00"}), "S F8"),
        row("song select as a word", m({"F3 03 00"}), "S F3 03"),
        row("quarter frame as a word", m({"F1 21 00"}), "S F1 21"),
        row("song position as a word", m({"F2 01 02"}), "S F2 01 02"),
        row("tune request as a word", m({"F6 00 00"}), "S F6"),
        row("note word of velocity 0", m({"90 3C 00"}), "S 90 3C 00", PipeWireVelocityZero),
        row("program change 0 as a word", m({"C0 00 00"}), "S C0 00"),
        row("running status words", m({"90 3C 64", "3E 64 00"}), "S 90 3C 64; S 90 3E 64"),
        row("running status program words", m({"C0 05 00", "07 00 00"}), "S C0 05; S C0 07"),
        row("data word without status", m({"12 34 56"}), ""),
        row("word ends a SysEx", m({"L F0 01 02", "12 34 F7"}), "L F0 01 02 12 34 F7"),
        row("F7 word ends a SysEx", m({"L F0 01 02", "F7 00 00"}), "L F0 01 02 F7"),
        row("short end word of a SysEx", m({"L F0 01 02", "12 F7 00"}), "L F0 01 02 12 F7"),
        row("data words inside a SysEx", m({"L F0 01 02", "03 04 05", "06 07 00", "F7 00 00"}),
            "L F0 01 02 03 04 05 06 07 F7"),
        row("clock word inside a SysEx", m({"L F0 01", "F8 00 00", "02 F7 00"}),
            "S F8; L F0 01 02 F7"),
        row("note word cuts a SysEx", m({"L F0 01 02", "90 3C 64"}), "X F0 01 02; S 90 3C 64"),
        row("whole SysEx in a word", m({"F0 41 F7"}), "L F0 41 F7"),
        row("SysEx begun by a word", m({"F0 41 42", "L 43 F7"}), "L F0 41 42 43 F7"),
        row("SysEx begun by a padded word", m({"F0 7E 00", "01 F7 00"}), "L F0 7E 01 F7"),
        row("F0 alone as a word", m({"F0 00 00", "L 01 F7"}), "L F0 01 F7"),
    };
}

} // namespace framing
