/*
 * Checks the conversions between bytes and hex text in both directions. Reading goes by a fixed
 * grid of three characters a cell, two digits and a separator; writing ends a line after an F7 or
 * after 84 bytes. The forms that take text or bytes in pieces are held against the whole-text
 * forms, which serve as their reference, and random bytes are sent through writing and reading to
 * come back unchanged. The last tests cover the fault reports for text that leaves the grid, where
 * the reader would take other bytes than the eye sees.
 */
#include "HexText.h"

#include <QRandomGenerator>
#include <QString>
#include <QTest>

#include <stdexcept>

using Bytes = std::vector<std::uint8_t>;
// Lets QVariant carry the vector, which the data tables need for their columns of this type.
Q_DECLARE_METATYPE(Bytes)

namespace {

Bytes FromHex(const char* text)
{
    Bytes bytes;
    const QByteArray raw = QByteArray::fromHex(QByteArray(text));
    for (const char c : raw)
        bytes.push_back(static_cast<std::uint8_t>(c));
    return bytes;
}

// Comparing this text instead of the vectors makes a failed QCOMPARE print the bytes of both
// sides.
QString Show(const Bytes& bytes)
{
    QByteArray raw(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<qsizetype>(bytes.size()));
    return QString::fromLatin1(raw.toHex(' ').toUpper());
}

// Gathers what BytesToHexLines hands to its callback, one list entry per line, so that the number
// of lines and their limits can be compared as well as the bytes.
QStringList Lines(const Bytes& bytes)
{
    QStringList lines;
    BytesToHexLines(bytes,
                    [&lines](const std::string& line) { lines << QString::fromStdString(line); });
    return lines;
}

// A dump line of count pairs "00 01 02 ..." with single spaces, the last byte optionally
// without its trailing space.
std::string PairLine(std::size_t count, bool trailingSpace)
{
    // The values count up and wrap at 256, so pair 300 is "2C". The length is 3 * count with the
    // trailing space and one less without it.
    std::string line;
    for (std::size_t i = 0; i < count; ++i) {
        static constexpr char digits[] = "0123456789ABCDEF";
        line += digits[(i >> 4) & 0x0F];
        line += digits[i & 0x0F];
        if (trailingSpace || i + 1 < count)
            line += ' ';
    }
    return line;
}

Bytes RandomBytes(QRandomGenerator& random, std::size_t count, bool manyF7)
{
    Bytes bytes(count);
    // With manyF7 about one byte in eight is forced to F7, which gives many short lines; otherwise
    // F7 turns up about once in 256 and most lines end by their length.
    for (auto& b : bytes)
        b = (manyF7 && random.bounded(8) == 0) ? 0xF7
                                               : static_cast<std::uint8_t>(random.bounded(256));
    return bytes;
}

} // namespace

// Qt Test runs each test once per row of the slot with the same name and "_data" after it; a test
// without such a slot runs once.
class TestHexText : public QObject
{
    Q_OBJECT

private slots:
    void pairToByte_data();
    void pairToByte();
    void pairToByteQString();

    void lineToBytes_data();
    void lineToBytes();
    void lineToBytesLeavesLaterPositions();
    void lineOf1001Pairs_data();
    void lineOf1001Pairs();
    void lineBeyondTheFixedBuffer();

    void bytesToLines_data();
    void bytesToLines();
    void addLineErrorPassesOn();
    void roundTripRandom_data();
    void roundTripRandom();

    void shortMessageLine_data();
    void shortMessageLine();

    void textInPiecesAsLines_data();
    void textInPiecesAsLines();
    void formatterInPiecesAsWhole_data();
    void formatterInPiecesAsWhole();

    void gridFaults_data();
    void gridFaults();
    void gridWatchCountsLinesOfAText();
};

void TestHexText::pairToByte_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    // Rows that fail carry 0 here, but it is not compared: the test then expects the output byte
    // to be as it was.
    QTest::addColumn<int>("value");
    QTest::addRow("00") << "00" << true << 0;
    QTest::addRow("FF") << "FF" << true << 255;
    QTest::addRow("ff") << "ff" << true << 255;
    QTest::addRow("fF") << "fF" << true << 255;
    QTest::addRow("0A") << "0A" << true << 10;
    // 0xAB is 10 * 16 + 11 = 171; what follows the first two characters is not looked at.
    QTest::addRow("ABC reads AB only") << "ABC" << true << 171;
    QTest::addRow("0G") << "0G" << false << 0;
    QTest::addRow("G0") << "G0" << false << 0;
    QTest::addRow("space 0") << " 0" << false << 0;
    QTest::addRow("0 space") << "0 " << false << 0;
    QTest::addRow("one character") << "7" << false << 0;
    QTest::addRow("empty") << "" << false << 0;
    QTest::addRow("g is a letter, not a digit") << "fg" << false << 0;
    QTest::addRow("non-ASCII letter") << QString::fromUtf8("\xC3\xA4"
                                                           "0")
                                      << false << 0;
    // Unicode counts these as digits, so a test for digits in general would let them through.
    QTest::addRow("fullwidth digits")
        << QString::fromUtf8("\xEF\xBC\x91\xEF\xBC\x92") << false << 0;
}

void TestHexText::pairToByte()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, value);
    // No row expects 0x5A, so a write on a refused pair cannot go unseen.
    constexpr std::uint8_t untouched = 0x5A;
    std::uint8_t out = untouched;
    const std::string latin = text.toLatin1().toStdString();
    // The byte form is tried only when the Latin-1 text kept one byte per character, so that both
    // forms are given a pair of the same length.
    if (static_cast<std::size_t>(text.size()) == latin.size()) {
        QCOMPARE(HexPairToByte(std::string_view(latin), out), ok);
        QCOMPARE(int(out), ok ? value : int(untouched));
    }
    // Set back so that the second form is not judged by what the first one left.
    out = untouched;
    QCOMPARE(HexPairToByte(QStringView(text), out), ok);
    QCOMPARE(int(out), ok ? value : int(untouched));
}

void TestHexText::pairToByteQString()
{
    // A UTF-16 surrogate pair is two characters of the line, neither a digit.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x8E\xB9");
    std::uint8_t out = 1;
    QVERIFY(!HexPairToByte(QStringView(emoji), out));
    QCOMPARE(int(out), 1);
}

void TestHexText::lineToBytes_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<Bytes>("expected");
    QTest::addRow("spaced") << "F0 7E 7F 06 01 F7" << FromHex("F07E7F0601F7");
    QTest::addRow("dump line") << "F0 7E 7F 06 01 F7 " << FromHex("F07E7F0601F7");
    QTest::addRow("lower case, any separator") << "f0,7e;7f" << FromHex("F07E7F");
    QTest::addRow("bad pair dropped without gap") << "F0 XY 7E" << FromHex("F07E");
    QTest::addRow("lone last digit not read") << "F0 7" << FromHex("F0");
    // The grid reads positions 0 and 1, skips 2, then reads 3 and 4: "F0", then "E7". The 7 and
    // the last F fall on separator places.
    QTest::addRow("no separators") << "F07E7F" << FromHex("F0E7");
    // The second space pushes the pair off the grid: position 3 holds " 7", which is dropped, and
    // the E stands alone on a separator place.
    QTest::addRow("two spaces") << "F0  7E" << FromHex("F0");
    // One leading space shifts the whole line, so the cells read " F" and " 7" and neither gives a
    // byte.
    QTest::addRow("leading space") << " F0 7E" << Bytes{};
    QTest::addRow("empty") << "" << Bytes{};
    QTest::addRow("one character") << "F" << Bytes{};
    QTest::addRow("tab separator") << "F0\t01\tF7" << FromHex("F001F7");
    // The 7 stands on the separator place and is skipped even though it is a digit, leaving "F0"
    // and "01".
    QTest::addRow("separator never examined") << "F0701" << FromHex("F001");
}

void TestHexText::lineToBytes()
{
    QFETCH(QString, line);
    QFETCH(Bytes, expected);
    const std::string latin = line.toStdString();

    // The fixed buffer, the growable vector and the count alone must agree on every row. The rows
    // are plain ASCII, so a byte of the UTF-8 text and a character of the QString have the same
    // position.
    TLineBuffer fixed{};
    const std::size_t fixedCount = HexLineToBytes(std::string_view(latin), fixed);
    QCOMPARE(Show(Bytes(fixed.begin(), fixed.begin() + fixedCount)), Show(expected));
    QCOMPARE(HexLineByteCount(std::string_view(latin)), expected.size());

    Bytes grown;
    QCOMPARE(HexLineToBytes(QStringView(line), grown), expected.size());
    QCOMPARE(Show(grown), Show(expected));
    QCOMPARE(HexLineByteCount(QStringView(line)), expected.size());
}

void TestHexText::lineToBytesLeavesLaterPositions()
{
    // Sending clears the first four positions before each line and relies on the rest staying.
    TLineBuffer fixed;
    // A value that the line does not contain, so any write past its two bytes would show, up to
    // the last place of the buffer.
    fixed.fill(0xEE);
    fixed[2] = 0x11;
    fixed[3] = 0x22;
    QCOMPARE(HexLineToBytes(std::string_view("90 3C"), fixed), std::size_t(2));
    QCOMPARE(int(fixed[0]), 0x90);
    QCOMPARE(int(fixed[1]), 0x3C);
    QCOMPARE(int(fixed[2]), 0x11);
    QCOMPARE(int(fixed[3]), 0x22);
    QCOMPARE(int(fixed[MaxLineBytes - 1]), 0xEE);

    // The growable form does not shrink the vector either: it keeps four bytes after a line of
    // two, and after an empty line. Callers must go by the returned count and not by size().
    Bytes grown{0, 0, 0x11, 0x22};
    QCOMPARE(HexLineToBytes(std::string_view("90 3C"), grown), std::size_t(2));
    QCOMPARE(Show(grown), QStringLiteral("90 3C 11 22"));
    QCOMPARE(HexLineToBytes(std::string_view(""), grown), std::size_t(0));
    QCOMPARE(Show(grown), QStringLiteral("90 3C 11 22"));
}

// 1001 pairs fill the fixed buffer exactly: 3 * 1001 is 3003 characters, or 3002 without the last
// space.
void TestHexText::lineOf1001Pairs_data()
{
    QTest::addColumn<bool>("trailingSpace");
    QTest::addRow("3002 characters") << false;
    QTest::addRow("3003 characters") << true;
}

void TestHexText::lineOf1001Pairs()
{
    QFETCH(bool, trailingSpace);
    const std::string line = PairLine(MaxLineBytes, trailingSpace);
    QCOMPARE(line.size(), trailingSpace ? std::size_t(3003) : std::size_t(3002));
    TLineBuffer fixed{};
    QCOMPARE(HexLineToBytes(std::string_view(line), fixed), MaxLineBytes);
    // Values wrap at 256, so the last place, index 1000, holds 232 and the one before it 231.
    QCOMPARE(int(fixed[1000]), 1000 & 0xFF);
    QCOMPARE(int(fixed[999]), 999 & 0xFF);
}

void TestHexText::lineBeyondTheFixedBuffer()
{
    // 1500 good pairs: the fixed buffer stops at its end (the canary behind it stays), the
    // count tells the caller that bytes were left out, and the growable form keeps them all.
    constexpr std::size_t pairs = 1500;
    const std::string line = PairLine(pairs, true);
    // The canary is the member right after the buffer, so a write past the buffer's end lands in
    // it.
    struct
    {
        TLineBuffer buffer;
        std::array<std::uint8_t, 16> canary;
    } guarded{};
    guarded.canary.fill(0xCC);
    QCOMPARE(HexLineToBytes(std::string_view(line), guarded.buffer), MaxLineBytes);
    for (const auto c : guarded.canary)
        QCOMPARE(int(c), 0xCC);
    // The count has no buffer to stop it: 1500 against the 1001 stored means 499 bytes were left
    // out.
    QCOMPARE(HexLineByteCount(std::string_view(line)), pairs);

    Bytes grown;
    QCOMPARE(HexLineToBytes(std::string_view(line), grown), pairs);
    QCOMPARE(grown.size(), pairs);
    for (std::size_t i = 0; i < pairs; ++i)
        QCOMPARE(int(grown[i]), int(i & 0xFF));
}

void TestHexText::bytesToLines_data()
{
    QTest::addColumn<Bytes>("bytes");
    QTest::addColumn<QStringList>("expected");

    QTest::addRow("no bytes, no line") << Bytes{} << QStringList{};
    // The space after the last byte belongs to the line here, unlike in ShortMessageLine.
    QTest::addRow("single F7") << FromHex("F7") << QStringList{"F7 "};
    QTest::addRow("line ends after every F7")
        << FromHex("F001F7F002F7") << QStringList{"F0 01 F7 ", "F0 02 F7 "};
    QTest::addRow("last line without F7") << FromHex("F00102") << QStringList{"F0 01 02 "};
    QTest::addRow("byte text is two upper-case digits")
        << Bytes{0x0A, 0xAB, 0x00} << QStringList{"0A AB 00 "};

    const std::string line83 = PairLine(83, true);
    const std::string line84 = PairLine(84, true);
    Bytes b83, b84, b85;
    // The bytes run from 00 to 54 and include no F7, so length alone decides where these lines
    // end.
    for (std::uint8_t i = 0; i < 85; ++i) {
        if (i < 83)
            b83.push_back(i);
        if (i < 84)
            b84.push_back(i);
        b85.push_back(i);
    }
    QTest::addRow("83 bytes: 249 characters, one line")
        << b83 << QStringList{QString::fromStdString(line83)};
    QTest::addRow("84 bytes: one line of 252 characters")
        << b84 << QStringList{QString::fromStdString(line84)};
    // The 85th byte has the value 84, hex 54, and starts the second line.
    QTest::addRow("85 bytes: 84 and 1")
        << b85 << QStringList{QString::fromStdString(line84), "54 "};

    // Here the F7 and the length limit fall on the same byte. Ending the line for both reasons
    // would add an empty line between the two expected ones.
    Bytes f7At84 = b84;
    f7At84[83] = 0xF7;
    f7At84.push_back(0x01);
    QString closed = QString::fromStdString(line84);
    // The 84th byte starts at character 83 * 3 = 249; its two digits are replaced and the space
    // after them stays.
    closed.replace(249, 2, "F7");
    QTest::addRow("F7 as the 84th byte closes the line once")
        << f7At84 << QStringList{closed, "01 "};

    Bytes f7s(3, 0xF7);
    QTest::addRow("F7 F7 F7") << f7s << QStringList{"F7 ", "F7 ", "F7 "};
}

void TestHexText::bytesToLines()
{
    QFETCH(Bytes, bytes);
    QFETCH(QStringList, expected);
    const QStringList lines = Lines(bytes);
    QCOMPARE(lines, expected);
    // 84 bytes at three characters each are the longest line allowed.
    for (const QString& line : lines)
        QVERIFY2(line.size() <= 252, qPrintable(line));
}

void TestHexText::addLineErrorPassesOn()
{
    const Bytes bytes = FromHex("F001F7F002F7F003F7");
    QStringList kept;
    int calls = 0;
    try {
        BytesToHexLines(bytes, [&](const std::string& line) {
            // The first line is kept, the second is refused, and the third must not be offered any
            // more: hence two calls and one line kept at the end.
            if (++calls == 2)
                throw std::runtime_error("pane is full");
            kept << QString::fromStdString(line);
        });
        // Reached only if BytesToHexLines swallowed the error and returned as usual.
        QFAIL("the error of addLine did not reach the caller");
    } catch (const std::runtime_error& e) {
        QCOMPARE(QString::fromLatin1(e.what()), QStringLiteral("pane is full"));
    }
    QCOMPARE(calls, 2);
    QCOMPARE(kept, QStringList{"F0 01 F7 "});
}

void TestHexText::roundTripRandom_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("manyF7");
    QTest::addRow("1 byte") << 1 << false;
    QTest::addRow("84 bytes") << 84 << false;
    QTest::addRow("85 bytes") << 85 << false;
    QTest::addRow("4096 bytes") << 4096 << false;
    QTest::addRow("4096 bytes, many F7") << 4096 << true;
    QTest::addRow("100000 bytes") << 100000 << true;
}

void TestHexText::roundTripRandom()
{
    QFETCH(int, count);
    QFETCH(bool, manyF7);
    // The seed comes from the row, so a failure repeats with the same bytes. The added 1 gives the
    // two rows of 4096 bytes different seeds.
    QRandomGenerator random(static_cast<quint32>(count) * 7919u + (manyF7 ? 1u : 0u));
    const Bytes bytes = RandomBytes(random, static_cast<std::size_t>(count), manyF7);

    Bytes back;
    Bytes lineBytes;
    TLineBuffer fixed{};
    BytesToHexLines(bytes.data(), bytes.size(), [&](const std::string& line) {
        QVERIFY(!line.empty());
        const std::size_t n = HexLineToBytes(std::string_view(line), fixed);
        QVERIFY(n >= 1 && n <= 84);
        // Two digits and a space for each byte, the last one included.
        QCOMPARE(line.size(), 3 * n);
        // An F7 in a dump line is its last byte.
        for (std::size_t i = 0; i + 1 < n; ++i)
            QVERIFY(fixed[i] != 0xF7);
        // The buffer is used again for every line and still holds older bytes behind the first n,
        // so only those n are taken over.
        back.insert(back.end(), fixed.begin(), fixed.begin() + static_cast<std::ptrdiff_t>(n));
        lineBytes.clear();
        QCOMPARE(HexLineToBytes(std::string_view(line), lineBytes), n);
    });
    QCOMPARE(back.size(), bytes.size());
    // Compared as a whole, since the sizes were already checked and a dump of 100000 bytes would
    // be no help in a failure message.
    QVERIFY(back == bytes);
}

void TestHexText::shortMessageLine_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<QString>("expected");
    QTest::addRow("note on") << 0x90 << 0x3C << 0x7F << "90 3C 7F";
    QTest::addRow("zeros") << 0x00 << 0x00 << 0x00 << "00 00 00";
    QTest::addRow("small values keep two digits") << 0xC0 << 0x05 << 0x0A << "C0 05 0A";
    QTest::addRow("FF") << 0xFF << 0xFF << 0xFF << "FF FF FF";
}

void TestHexText::shortMessageLine()
{
    QFETCH(int, status);
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(QString, expected);
    const std::string line =
        ShortMessageLine(static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(first),
                         static_cast<std::uint8_t>(second));
    QCOMPARE(QString::fromStdString(line), expected);
    // Three pairs and two spaces: a short message has no trailing space, where a dump line of
    // three bytes would have nine characters.
    QCOMPARE(line.size(), std::size_t(8));
}

namespace {

// The bytes of a text taken whole, line by line, each line decoded from UTF-8 as the panes and
// the command line have always read it.
Bytes LinesOfText(const std::string& text)
{
    Bytes bytes;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        // The last line may lack its line feed and then runs to the end of the text.
        if (end == std::string::npos)
            end = text.size();
        // Decoding comes first because the grid counts characters and not bytes: an "ä" is two
        // bytes in UTF-8 but takes one place in a cell.
        const QString line =
            QString::fromUtf8(text.data() + begin, static_cast<qsizetype>(end - begin));
        Bytes lineBytes;
        const std::size_t n = HexLineToBytes(QStringView(line), lineBytes);
        bytes.insert(bytes.end(), lineBytes.begin(), lineBytes.begin() + std::ptrdiff_t(n));
        // Steps over the line feed. If that was the last character, the loop ends without reading
        // an empty line after it.
        begin = end + 1;
    }
    return bytes;
}

// The reference for the formatters: each line as BytesToHexLines gives it, followed by a line
// feed.
std::string DumpText(const Bytes& bytes)
{
    std::string text;
    BytesToHexLines(bytes, [&text](const std::string& line) { text += line + '\n'; });
    return text;
}

} // namespace

void TestHexText::textInPiecesAsLines_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("piece");

    // Lines that leave the usual path: other characters than ASCII before, on and after the
    // grid, byte order marks, broken UTF-8, CR LF, pairs without separators, a line far
    // longer than a block, and no line feed at the end.
    QByteArray tricky = "F0 7E 7F 06 01 F7 \n"
                        "\xC3\xA4"
                        "0 F0 12 F7\n"
                        "F0 \xC3\xA4"
                        "0 12 34 F7\n"
                        "F0 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 00 11 \xE2\x82\xAC 7F\n"
                        "\xEF\xBB\xBF"
                        "F0 01 F7\n"
                        "F0 01 \xEF\xBB\xBF"
                        "02 F7\n"
                        "F0 \xFF\xFE 01 \xC3 02 \xC3\x28 03 F7\n"
                        "f0,7e;7f\r\n"
                        "F07E7F\n"
                        "\n"
                        " F0 7E\n"
                        "F0 7\r\n";
    QByteArray longLine;
    // 5000 cells make a line of 15000 characters; the digits are lower case, so value 10 is
    // written "0a ".
    for (int i = 0; i < 5000; ++i)
        longLine += QByteArray::number(i % 256, 16).rightJustified(2, '0') + ' ';
    tricky += longLine + "\xC3\xA4 12 34\n" + longLine + "\nF7 01";
    // Pieces of one to five bytes cut inside cells and inside UTF-8 characters, 47 to 49 lie
    // around sixteen cells of three characters, and the largest takes the text in one go.
    for (const int piece : {1, 2, 3, 5, 47, 48, 49, 1000, 1 << 20})
        QTest::addRow("lines off the usual path, pieces of %d", piece) << tricky << piece;

    // A 16 MB dump in the CLI's blocks, in blocks that split every cell, and whole.
    QRandomGenerator random(16);
    const std::string dump = DumpText(RandomBytes(random, std::size_t(16) << 20, false));
    const QByteArray big(dump.data(), qsizetype(dump.size()));
    // The first two sizes are no multiples of three, so cuts fall inside cells. The third is the
    // whole text in any case: a byte gives three characters and at most one line feed, and 16 MB
    // times four is this size.
    for (const int piece : {1 << 20, 65537, 16 << 20 << 2})
        QTest::addRow("16 MB dump, pieces of %d", piece) << big << piece;
}

void TestHexText::textInPiecesAsLines()
{
    QFETCH(QByteArray, text);
    QFETCH(int, piece);
    const std::string whole = text.toStdString();
    Bytes streamed;
    THexTextParser parser;
    for (std::size_t at = 0; at < whole.size(); at += std::size_t(piece))
        parser.Parse(std::string_view(whole).substr(at, std::size_t(piece)), streamed);
    // Must follow the last piece: the first text ends in "F7 01" with no line feed to close the
    // line.
    parser.Finish(streamed);
    const Bytes expected = LinesOfText(whole);
    QCOMPARE(streamed.size(), expected.size());
    QVERIFY2(streamed == expected, "the bytes differ from the whole text's, line by line");
}

void TestHexText::formatterInPiecesAsWhole_data()
{
    QTest::addColumn<Bytes>("bytes");
    QTest::addColumn<int>("piece");
    QRandomGenerator random(84);
    const Bytes many = RandomBytes(random, 300000, true);
    const Bytes few = RandomBytes(random, 300000, false);
    // The sizes lie around sixteen bytes and around the 84 of a full line, where a piece may end
    // just before, on or after the end of a line; 300000 is the whole input.
    for (const int piece : {1, 15, 16, 17, 83, 84, 85, 4096, 300000}) {
        QTest::addRow("many F7, pieces of %d", piece) << many << piece;
        QTest::addRow("few F7, pieces of %d", piece) << few << piece;
    }
}

void TestHexText::formatterInPiecesAsWhole()
{
    QFETCH(Bytes, bytes);
    QFETCH(int, piece);
    std::string text;
    THexLineFormatter formatter;
    // One buffer, sized for the largest piece, serves every Format and the Finish. Each returns
    // how many characters it wrote, and only those are taken from it.
    std::vector<char> out(THexLineFormatter::Capacity(std::size_t(piece)) + 1);
    for (std::size_t at = 0; at < bytes.size(); at += std::size_t(piece)) {
        const std::size_t n = std::min(std::size_t(piece), bytes.size() - at);
        // The arguments are worked out before append runs, so it copies what Format has just
        // written.
        text.append(out.data(), formatter.Format({bytes.data() + at, n}, out.data()));
    }
    // Ends a last line that neither an F7 nor the length has closed.
    text.append(out.data(), formatter.Finish(out.data()));
    QCOMPARE(text, DumpText(bytes));
    // BytesToHexText must add to the string and leave what is there; its return value counts only
    // the lines it added, not this one.
    std::string appended = "kept\n";
    const std::size_t lines = BytesToHexText(bytes, appended);
    QCOMPARE(appended, "kept\n" + DumpText(bytes));
    QCOMPARE(lines, std::size_t(std::count(text.begin(), text.end(), '\n')));
}

// One rule for Send, the message list, Save As and unhex: the text leaves its grid where the
// grid would read other bytes than it shows.
void TestHexText::gridFaults_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("fault"); // GridFaultText for line 1; empty: on the grid

    QTest::addRow("a dump line") << "F0 7E 7F 06 01 F7 " << QString();
    QTest::addRow("without the last space") << "F0 7E 7F 06 01 F7" << QString();
    QTest::addRow("lower case, commas and semicolons") << "f0,7e;7f" << QString();
    QTest::addRow("a tab between pairs") << "F0\tF7" << QString();
    // A separator can be anything except a hex digit, since a digit there hints at a pair that the
    // grid would skip.
    QTest::addRow("a letter that is no hex digit as separator") << "F0xF7" << QString();
    QTest::addRow("no-break spaces") << QStringLiteral("F0\u00A07E\u00A0F7") << QString();
    // Blanks after the last pair are no fault, although the second one stands where a digit would
    // belong.
    QTest::addRow("blanks after the last pair") << "F0 7E  \t " << QString();
    QTest::addRow("a separator after the last pair") << "F0,7E," << QString();
    QTest::addRow("empty") << QString() << QString();
    QTest::addRow("blanks only") << "   " << QString();

    // The fault named is the first one. The columns count from 1, so the skipped character at
    // index 2 is column 3.
    QTest::addRow("pairs without separators")
        << "F043104C00007E00F7"
        << "line 1, column 3 holds hex digit \"4\" where a separator belongs";
    QTest::addRow("one pair without its separator")
        << "F0 43 104C"
        << "line 1, column 9 holds hex digit \"4\" where a separator belongs";
    QTest::addRow("a bad pair") << "F0 XY 7E"
                                << "line 1, column 4 holds \"X\" where a hex digit belongs";
    QTest::addRow("a space in front") << " F0 7E"
                                      << "line 1, column 1 holds a space where a hex digit belongs";
    QTest::addRow("a tab in front") << "\tF0"
                                    << "line 1, column 1 holds a tab where a hex digit belongs";
    QTest::addRow("two spaces between pairs")
        << "F0  7E"
        << "line 1, column 4 holds a space where a hex digit belongs";
    // "F0 43 " takes six columns, the 1 is in column 7, and the space in column 8 stands where its
    // second digit belongs.
    QTest::addRow("single digits") << "F0 43 1 2 F7"
                                   << "line 1, column 8 holds a space where a hex digit belongs";
    QTest::addRow("a lone digit at the end")
        << "F0 7"
        << "line 1, column 4 holds a lone hex digit \"7\" at the end";
    QTest::addRow("a lone digit before blanks")
        << "F0 7E 7 \t"
        << "line 1, column 7 holds a lone hex digit \"7\" at the end";
    // The first no-break space, in column 6, is a good separator; the second one is the fault.
    QTest::addRow("a no-break space where a digit belongs")
        << QStringLiteral("F0 7E\u00A0\u00A07F")
        << "line 1, column 7 holds character U+00A0 where a hex digit belongs";
    QTest::addRow("a letter outside ASCII")
        << QStringLiteral("F0 \u00E97")
        << "line 1, column 4 holds \"\u00E9\" where a hex digit belongs";
    QTest::addRow("a comment") << "F0 F7 ; note"
                               << "line 1, column 7 holds \";\" where a hex digit belongs";
    QTest::addRow("one character") << ","
                                   << "line 1, column 1 holds \",\" where a hex digit belongs";

    // Long lines go by sixteen cells at a time: faults inside and after such blocks.
    const QString cells = QStringLiteral("7E ").repeated(40);
    QTest::addRow("a long line") << cells + "F7" << QString();
    QTest::addRow("thin spaces as separators")
        << QStringLiteral("7E\u2009").repeated(40) << QString();
    // 40 cells are 120 characters, "F0" takes 121 and 122, and the 7 follows without a separator.
    QTest::addRow("pairs without a separator after 40 cells")
        << cells + "F07E"
        << "line 1, column 123 holds hex digit \"7\" where a separator belongs";
    // Twenty cells take 60 columns, so the 7 is in 61 and the G in 62. This is the fifth cell of
    // the second block of sixteen.
    QTest::addRow("a bad pair in the middle of a block")
        << QStringLiteral("7E ").repeated(20) + "7G " + cells
        << "line 1, column 62 holds \"G\" where a hex digit belongs";
    // 17 cells are 51 characters, which puts the euro sign in column 52, the second cell of the
    // second block.
    QTest::addRow("a character above Latin-1 where a digit belongs")
        << QStringLiteral("7E ").repeated(17) + QStringLiteral("\u20AC0 ") + cells
        << "line 1, column 52 holds \"\u20AC\" where a hex digit belongs";
    QTest::addRow("blanks after a long line") << cells + "     " << QString();
    QTest::addRow("a lone digit after a long line")
        << cells + "7"
        << "line 1, column 121 holds a lone hex digit \"7\" at the end";
}

void TestHexText::gridFaults()
{
    QFETCH(QString, line);
    QFETCH(QString, fault);
    const auto text = [](const std::optional<TGridFault>& f) {
        return f ? QString::fromStdString(GridFaultText(1, *f)) : QString();
    };

    QCOMPARE(text(FindGridFault(QStringView(line))), fault);
    const QByteArray utf8 = line.toUtf8();
    // True only for plain ASCII. With any other character the UTF-8 bytes outnumber the
    // characters, and columns counted in bytes would not match the expected ones.
    if (line == QString::fromLatin1(utf8))
        QCOMPARE(text(FindGridFault(std::string_view(utf8.constData(), utf8.size()))), fault);

    // unhex's reading of the same line, in pieces that cut it anywhere (inside a character of
    // UTF-8 too), with and without a line feed and a carriage return after it.
    for (const QByteArray& end : {QByteArray(), QByteArray("\n"), QByteArray("\r\n")}) {
        // The fault must be the same with each line end, so a carriage return is not part of the
        // line: "F0 7" with CR LF is still a lone digit at the end, not a bad second digit.
        const QByteArray whole = utf8 + end;
        for (int piece = 1; piece <= 4; ++piece) {
            THexGridWatch watch;
            for (int at = 0; at < whole.size(); at += piece)
                watch.Take(std::string_view(whole.constData() + at,
                                            std::min<qsizetype>(piece, whole.size() - at)));
            // Without a line feed nothing else tells the watch that the line is over, and a lone
            // last digit shows only then.
            watch.Finish();
            // The first fault is asked for only when a line was off the grid.
            const QString said = watch.OffGridLines() > 0 ? text(watch.FirstFault()) : QString();
            QVERIFY2(said == fault, qPrintable(QStringLiteral("pieces of %1 with %2: %3")
                                                   .arg(piece)
                                                   .arg(QString::fromLatin1(end.toHex()))
                                                   .arg(said)));
            // Lines are counted, not faults: the row of pairs without any separators breaks the
            // grid several times and still counts as one.
            QCOMPARE(watch.OffGridLines(), std::uint64_t{fault.isEmpty() ? 0u : 1u});
        }
    }
}

void TestHexText::gridWatchCountsLinesOfAText()
{
    THexGridWatch watch;
    watch.Take("F0 7E\nF07E\r\nF0 7E 7F\n\n");
    watch.Take("zz\nF7 ");
    watch.Finish();
    QCOMPARE(watch.OffGridLines(), std::uint64_t{2});
    QCOMPARE(watch.FirstLine(), std::uint64_t{2});
    QCOMPARE(QString::fromStdString(GridFaultText(watch.FirstLine(), watch.FirstFault())),
             QStringLiteral("line 2, column 3 holds hex digit \"7\" where a separator belongs"));
}

// Nothing here needs a window, so the program runs without a display.
QTEST_GUILESS_MAIN(TestHexText)
#include "tst_hextext.moc"
