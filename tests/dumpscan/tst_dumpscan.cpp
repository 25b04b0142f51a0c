// The dump scanner: cutting bytes into messages, makers, kinds, both checksum schemes,
// and fixing checksums; then the same over pane text, where the grid and line breaks matter.
#include "DumpScan.h"
#include "PaneScan.h"

#include "../workbench/WorkbenchFakes.h"

#include <QRandomGenerator>
#include <QTest>

using Bytes = std::vector<std::uint8_t>;

namespace {

// Builds the raw bytes for a table row. QByteArray::fromHex skips characters that are not hex
// digits instead of reporting them, so a slip of typing in a row yields other bytes, not an error.
Bytes FromHex(const char* text)
{
    Bytes bytes;
    // QByteArray holds plain char, which is signed on many platforms; the cast turns its elements
    // back into byte values, so that F0 is 240 and not negative.
    for (const char c : QByteArray::fromHex(QByteArray(text)))
        bytes.push_back(static_cast<std::uint8_t>(c));
    return bytes;
}

// F0 43 0n format countMSB countLSB, count data bytes of one value (the first set to first),
// checksum, F7.
Bytes YamahaDump(std::uint8_t format, std::size_t count, std::uint8_t fill, std::uint8_t first,
                 std::uint8_t checksum)
{
    // The count travels as two 7-bit halves, since bytes inside a message must stay below 80: 155
    // becomes 01 1B and 4096 becomes 20 00. A count above 16383 would push the upper half past 7F.
    Bytes m = {0xF0,
               0x43,
               0x00,
               format,
               static_cast<std::uint8_t>(count >> 7),
               static_cast<std::uint8_t>(count & 0x7F)};
    // With a count of 0 the loop adds nothing and first has no effect. Otherwise the data sum is
    // first + (count - 1) * fill, which is how the rows below get their expected values.
    for (std::size_t i = 0; i < count; ++i)
        m.push_back(i == 0 ? first : fill);
    // The checksum goes in exactly as the caller gave it, because many rows need a wrong one.
    m.push_back(checksum);
    m.push_back(0xF7);
    return m;
}

// The expected byte as two hex digits, or "-" when the message carries no checksum. The "-" keeps
// the tests from relying on whatever the Expected field holds when nothing was judged.
QString Expected(const TScannedMessage& m)
{
    return m.Checksum == TChecksumState::None ? QStringLiteral("-")
                                              : QString::asprintf("%02X", unsigned{m.Expected});
}

} // namespace

// Lets the test tables carry Bytes in their columns, which go through Qt's meta-type system. The
// macro has to stand at global scope, so it comes after the unnamed namespace is closed.
Q_DECLARE_METATYPE(Bytes)

class TestDumpScan : public QObject
{
    Q_OBJECT

private slots:
    // QTest pairs a slot with its table by name alone: X_data() runs first and X() then runs once
    // per row. Renaming one without the other cuts the test off from its rows.
    void checksumSchemes_data();
    void checksumSchemes();
    void cutIntoMessages_data();
    void cutIntoMessages();
    void identityReplies_data();
    void identityReplies();
    void universalKinds_data();
    void universalKinds();
    void fixChangesOnlyBadChecksums();
    void randomDumpsFixToAllGood();
    void paneProblemsAndPlaces();
    void jsonOfOneMessage();
};

void TestDumpScan::checksumSchemes_data()
{
    // Column names and types must match the QFETCH calls in checksumSchemes(). Kind and checksum
    // hold the names that KindName and ChecksumName give, with an empty kind standing for a null
    // name.
    QTest::addColumn<Bytes>("message");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("checksum");
    QTest::addColumn<QString>("expected");

    // Address-and-data sum.
    QTest::addRow("GS reset, good") << FromHex("F04110421240007F0041F7") << "data-set"
                                    << "ok"
                                    << "41";
    // The sum covers address and data: 40 + 00 + 7F + 00 = BF, which is 191, or 63 modulo 128. 128
    // - 63 = 65, hence 41. The bytes before the address, including the command 12, are left out.
    QTest::addRow("GS reset, bad") << FromHex("F04110421240007F0042F7") << "data-set"
                                   << "bad"
                                   << "41";
    // 40 + 00 + 40 + 00 = 80 is 0 modulo 128. Plain 128 - 0 would give 80, no valid data byte, so
    // the result has to be reduced to 7 bits once more.
    QTest::addRow("sum wraps to 0: checksum 00, not 80")
        << FromHex("F0411042124000400000F7") << "data-set"
        << "ok"
        << "00";
    QTest::addRow("sum wraps, bad 7F") << FromHex("F041104212400040007FF7") << "data-set"
                                       << "bad"
                                       << "00";
    QTest::addRow("address, zero data bytes") << FromHex("F04110421240007F41F7") << "data-set"
                                              << "ok"
                                              << "41";
    // Zero bytes lengthen the model ID up to its first nonzero byte, here 00 00 00 0E, and the
    // command is the byte after that. Then 18 + 7F = 97, or 23 modulo 128, and 128 - 23 = 105 =
    // 69. Taking the ID as a single byte would look for the command in the wrong place.
    QTest::addRow("4-byte model ID") << FromHex("F041100000000E12180000007F69F7") << "data-set"
                                     << "ok"
                                     << "69";
    QTest::addRow("4-byte model ID, bad") << FromHex("F041100000000E12180000007F00F7") << "data-set"
                                          << "bad"
                                          << "69";
    QTest::addRow("3-byte model ID") << FromHex("F0411000006412190000000166F7") << "data-set"
                                     << "ok"
                                     << "66";
    QTest::addRow("data request (11)") << FromHex("F0411042114000000000001030F7") << "data-request"
                                       << "ok"
                                       << "30";
    QTest::addRow("other command: no checksum") << FromHex("F04110421340007F0041F7") << ""
                                                << "none"
                                                << "-";
    // Only one byte follows the command, so there is nothing it could be the checksum of. Compare
    // the row with a three-byte address and no data, which is still judged.
    QTest::addRow("checksum alone after command: no checksum") << FromHex("F04110421200F7") << ""
                                                               << "none"
                                                               << "-";
    QTest::addRow("no F7: not judged") << FromHex("F04110421240007F0041") << ""
                                       << "none"
                                       << "-";
    QTest::addRow("byte above 7F: not judged") << FromHex("F04110421240807F0041F7") << ""
                                               << "none"
                                               << "-";

    // Byte-count bulk dumps. The generic rule sums the count bytes too.
    QTest::addRow("generic format, good")
        << FromHex("F043007E000A0102030405060708090A3FF7") << "bulk-dump"
        << "ok"
        << "3F";
    // The count bytes 00 0A and the data 01 to 0A add up to 10 + 55 = 65, and 128 - 65 = 63 = 3F.
    // The format byte 7E is not in the sum.
    QTest::addRow("generic format, bad")
        << FromHex("F043007E000A0102030405060708090A40F7") << "bulk-dump"
        << "bad"
        << "3F";
    QTest::addRow("zero data bytes") << FromHex("F0430005000000F7") << "bulk-dump"
                                     << "ok"
                                     << "00";
    QTest::addRow("single voice sums data alone")
        << YamahaDump(0x00, 155, 0x00, 0x05, 0x7B) << "bulk-dump"
        << "ok"
        << "7B";
    // 5F is what the generic rule would give: 01 + 1B + 05 = 21, which is 33, and 128 - 33 = 95 =
    // 5F. Format 00 with 155 bytes sums the data alone, 128 - 5 = 123 = 7B, so a scanner that
    // added the count here would pass a wrong message and offer a wrong repair.
    QTest::addRow("single voice judged by data alone, count-sum value is bad")
        << YamahaDump(0x00, 155, 0x00, 0x05, 0x5F) << "bulk-dump"
        << "bad"
        << "7B";
    QTest::addRow("32 voices: data sum wraps to 0")
        << YamahaDump(0x09, 4096, 0x01, 0x01, 0x00) << "bulk-dump"
        << "ok"
        << "00";
    // 4096 bytes of 01 sum to 0 modulo 128, so 00 is right. The 60 in the message is again the
    // value that comes from adding the count bytes: 128 - 32 = 96 = 60.
    QTest::addRow("32 voices, bad") << YamahaDump(0x09, 4096, 0x01, 0x01, 0x60) << "bulk-dump"
                                    << "bad"
                                    << "00";
    // The data-only rule hangs on format and count together. With a count of 3 the generic rule
    // applies even to format 09: 128 - 3 = 125 = 7D, where the data alone would give 00.
    QTest::addRow("format 09 with another count sums the count")
        << YamahaDump(0x09, 3, 0x00, 0x00, 0x7D) << "bulk-dump"
        << "ok"
        << "7D";
    // The count promises three data bytes but only two stand before F7. The last of them must not
    // be taken for a checksum, or a later fix would overwrite data.
    QTest::addRow("count does not match length: no checksum") << FromHex("F043000900030102F7") << ""
                                                              << "none"
                                                              << "-";
    QTest::addRow("parameter change (1n): no checksum") << FromHex("F04310000000017FF7") << ""
                                                        << "none"
                                                        << "-";
    QTest::addRow("another maker: no checksum") << FromHex("F04210421240007F0041F7") << ""
                                                << "none"
                                                << "-";
}

void TestDumpScan::checksumSchemes()
{
    QFETCH(Bytes, message);
    QFETCH(QString, kind);
    QFETCH(QString, checksum);
    QFETCH(QString, expected);

    const auto messages = ScanBytes(message);
    // Each row is a single message, with or without its F7. Checking the number first also keeps
    // front() below from reading an empty vector.
    QCOMPARE(messages.size(), std::size_t{1});
    const TScannedMessage& m = messages.front();
    QCOMPARE(m.Length, message.size());
    // KindName returns null for a message of no known kind, which is mapped to the empty text used
    // in the table.
    QCOMPARE(QString::fromLatin1(KindName(m.Kind) ? KindName(m.Kind) : ""), kind);
    QCOMPARE(QString::fromLatin1(ChecksumName(m.Checksum)), checksum);
    QCOMPARE(Expected(m), expected);
    // A judged message ends in checksum and F7, so the checksum is the last byte but one. The row
    // starts at offset 0, so the place in the message and the place in the input are the same
    // here.
    if (m.Checksum != TChecksumState::None)
        QCOMPARE(m.ChecksumOffset, message.size() - 2);
}

void TestDumpScan::cutIntoMessages_data()
{
    QTest::addColumn<Bytes>("bytes");
    // offset:length:kind-or-"sysex":problems, one entry per message
    QTest::addColumn<QStringList>("messages");

    QTest::addRow("empty") << Bytes{} << QStringList{};
    // The second offset is the first one's offset plus its length, 0 + 4: the pieces lie end to
    // end.
    QTest::addRow("two complete") << FromHex("F00102F7F003F7")
                                  << QStringList{"0:4:sysex:", "4:3:sysex:"};
    QTest::addRow("truncated at the end") << FromHex("F00102") << QStringList{"0:3:sysex:no-end"};
    // An F0 is never data, so it closes an unfinished message. The first piece keeps only F0 01
    // and is marked no-end, while the second is whole and has no problem.
    QTest::addRow("F0 before F7 starts the next")
        << FromHex("F001F002F7") << QStringList{"0:2:sysex:no-end", "2:3:sysex:"};
    QTest::addRow("real-time byte interleaved stays inside")
        << FromHex("F001F802F7") << QStringList{"0:5:sysex:interleaved-status"};
    QTest::addRow("status byte among data stays inside")
        << FromHex("F0019002F7") << QStringList{"0:5:sysex:data-above-7F"};
    // FE comes before 85 in the bytes, yet data-above-7F is listed before interleaved-status: the
    // names follow a fixed order, not the order in which the stray bytes turn up.
    QTest::addRow("both kinds of stray byte") << FromHex("F001FE8502")
                                              << QStringList{"0:5:sysex:no-end,data-above-7F,"
                                                             "interleaved-status"};
    // The F7 at offset 6 has no F0 to close, so it opens the second run of other bytes and takes
    // C0 05 with it.
    QTest::addRow("bytes between messages are one run each")
        << FromHex("903C7FF001F7F7C005") << QStringList{"0:3:other:", "3:3:sysex:", "6:3:other:"};
    QTest::addRow("only an F0") << FromHex("F0") << QStringList{"0:1:sysex:no-end"};
}

void TestDumpScan::cutIntoMessages()
{
    QFETCH(Bytes, bytes);
    QFETCH(QStringList, messages);

    QStringList got;
    // Flattening each message to one text lets a single comparison check number, order, limits and
    // problems, and a failure shows both lists.
    for (const TScannedMessage& m : ScanBytes(bytes)) {
        QStringList problems;
        for (const char* name : ProblemNames(m.Problems))
            problems << QString::fromLatin1(name);
        got << QStringLiteral("%1:%2:%3:%4")
                   .arg(m.Offset)
                   .arg(m.Length)
                   .arg(m.IsSysEx() ? "sysex" : "other")
                   .arg(problems.join(','));
    }
    QCOMPARE(got, messages);
}

void TestDumpScan::identityReplies_data()
{
    QTest::addColumn<Bytes>("message");
    QTest::addColumn<QString>("detail");

    // The version is the last four bytes before F7, and family and model are two bytes each, shown
    // in the order they arrive. The device is the byte after 7E, though it is printed last.
    QTest::addRow("1-byte maker") << FromHex("F07E100602411902000300010000F7")
                                  << "Roland (41), family 19 02, model 00 03, version 00 01 00 "
                                     "00, device 10";
    // A maker ID that begins with 00 takes three bytes, so family, model and version all start two
    // bytes later than in the row above.
    QTest::addRow("3-byte maker") << FromHex("F07E7F06020020330100020001020304F7")
                                  << "Access Music Electronics (00 20 33), family 01 00, model "
                                     "02 00, version 01 02 03 04, device 7F";
    QTest::addRow("3-byte maker not in the list") << FromHex("F07E000602007F7F0102030405060708F7")
                                                  << "unknown (00 7F 7F), family 01 02, model "
                                                     "03 04, version 05 06 07 08, device 00";
}

void TestDumpScan::identityReplies()
{
    QFETCH(Bytes, message);
    QFETCH(QString, detail);

    const auto messages = ScanBytes(message);
    QCOMPARE(messages.size(), std::size_t{1});
    QCOMPARE(messages[0].Kind, TMessageKind::IdentityReply);
    // The message's own maker field is the universal ID 7E. The maker of the answering device
    // stands in the payload and shows up only in the description, checked last.
    QCOMPARE(QString::fromStdString(ManufacturerText(messages[0])), QStringLiteral("7E"));
    QCOMPARE(QString::fromLatin1(MakerName(messages[0])),
             QStringLiteral("Universal Non-Real-Time"));
    QCOMPARE(QString::fromStdString(DescribeMessage(message, messages[0])), detail);
}

void TestDumpScan::universalKinds_data()
{
    QTest::addColumn<Bytes>("message");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("detail");

    QTest::addRow("identity request") << FromHex("F07E7F0601F7") << "identity-request"
                                      << "device 7F";
    // The request has a fixed length: one extra byte before F7 and it is no longer recognised,
    // with neither kind nor detail. The cut-short reply in the next row, which lacks its version,
    // fares the same.
    QTest::addRow("identity request with a stray byte") << FromHex("F07E7F060100F7") << ""
                                                        << "";
    QTest::addRow("identity reply cut short") << FromHex("F07E1006024119020003F7") << ""
                                              << "";
    QTest::addRow("GM on") << FromHex("F07E7F0901F7") << "gm-on"
                           << "device 7F";
    QTest::addRow("GM off") << FromHex("F07E7F0902F7") << "gm-off"
                            << "device 7F";
    QTest::addRow("GM2 on") << FromHex("F07E7F0903F7") << "gm2-on"
                            << "device 7F";
    QTest::addRow("master volume full") << FromHex("F07F7F04017F7FF7") << "master-volume"
                                        << "volume 16383 of 16383, device 7F";
    // Values of two bytes come low half first: 00 40 is 0 + 64 * 128 = 8192. Read the other way
    // round it would be 64. The volume row above cannot show this, as both its halves are 7F.
    QTest::addRow("master balance centre") << FromHex("F07F7F04020040F7") << "master-balance"
                                           << "balance 8192 (8192 is centre), device 7F";
    // The first time byte holds the frame rate above the five bits of the hour: 21 is rate 1 and
    // hour 1, giving 25 fps. In the next row 77 is rate 3 and hour 17 hex, which is 23.
    QTest::addRow("MTC full frame at 25 fps") << FromHex("F07F7F010121020304F7") << "mtc-full-frame"
                                              << "01:02:03:04 at 25 fps";
    QTest::addRow("MTC full frame at 30 fps") << FromHex("F07F7F010177000000F7") << "mtc-full-frame"
                                              << "23:00:00:00 at 30 fps";
    // The numbers are in 7-bit groups, lowest first. The period 11 7F 03 is 17 + 127 * 128 + 3 *
    // 16384 = 65425, and the length 00 10 00 is 16 * 128 = 2048.
    QTest::addRow("sample dump header")
        << FromHex("F07E0001050010117F030010000000000000007FF7") << "sample-dump-header"
        << "sample 5, 16 bits, period 65425 ns, length 2048 words";
    QTest::addRow("real-time, not known") << FromHex("F07F7F0601F7") << ""
                                          << "";
}

void TestDumpScan::universalKinds()
{
    QFETCH(Bytes, message);
    QFETCH(QString, kind);
    QFETCH(QString, detail);

    const auto messages = ScanBytes(message);
    QCOMPARE(messages.size(), std::size_t{1});
    const char* name = KindName(messages[0].Kind);
    QCOMPARE(QString::fromLatin1(name ? name : ""), kind);
    QCOMPARE(QString::fromStdString(DescribeMessage(message, messages[0])), detail);
    // None of these kinds is judged, so the byte before F7 is left alone by a fix, such as the
    // closing 7F of the sample dump header.
    QCOMPARE(messages[0].Checksum, TChecksumState::None);
}

void TestDumpScan::fixChangesOnlyBadChecksums()
{
    // The parts are joined into one buffer so that offsets within a message and offsets in the
    // whole dump differ. The bad checksums come to lie at 12, 4127 and 4177.
    Bytes dump;
    const auto add = [&dump](const Bytes& part) {
        dump.insert(dump.end(), part.begin(), part.end());
    };
    add(FromHex("903C7F"));                               // not SysEx
    add(FromHex("F04110421240007F0042F7"));               // bad, expected 41
    add(FromHex("F04110421240007F0041F7"));               // good
    // The data sum is 2 + 4095 = 4097, or 1 modulo 128, so the expected byte is 7F.
    add(YamahaDump(0x09, 4096, 0x01, 0x02, 0x33));        // bad, expected 7F
    add(FromHex("F043007E000A0102030405060708090A3FF7")); // good
    add(FromHex("F07E7F0601F7"));                         // no checksum
    add(FromHex("F04110421240807F0041F7"));               // byte above 7F: left alone
    add(FromHex("F041100000000E12180000007F01F7"));       // bad, expected 69
    add(FromHex("F04110421240007F0042"));                 // no F7: left alone

    const auto before = ScanBytes(dump);
    std::vector<std::size_t> badPlaces;
    for (const auto& m : before)
        if (m.Checksum == TChecksumState::Bad)
            badPlaces.push_back(m.ChecksumOffset);
    QCOMPARE(badPlaces.size(), std::size_t{3});

    // The fix works on a copy, so the original stays for comparison. The offsets in before hold
    // for the copy too, since both have the same bytes at this point.
    Bytes fixed = dump;
    QCOMPARE(FixChecksums(fixed, before), std::size_t{3});
    QCOMPARE(fixed.size(), dump.size());
    std::vector<std::size_t> changedPlaces;
    for (std::size_t i = 0; i < dump.size(); ++i)
        if (fixed[i] != dump[i])
            changedPlaces.push_back(i);
    // Both lists run in ascending order, so comparing them proves that the three bad places
    // changed and nothing else did.
    QCOMPARE(changedPlaces, badPlaces);

    const auto after = ScanBytes(fixed);
    QCOMPARE(after.size(), before.size());
    // Same cut, kinds and problems as before: a wrong checksum must not influence how a message is
    // recognised, and repairing it must not shift a boundary.
    for (std::size_t i = 0; i < after.size(); ++i) {
        QCOMPARE(after[i].Offset, before[i].Offset);
        QCOMPARE(after[i].Length, before[i].Length);
        QCOMPARE(after[i].Kind, before[i].Kind);
        QCOMPARE(after[i].Problems, before[i].Problems);
        QVERIFY2(after[i].Checksum != TChecksumState::Bad, qPrintable(QString::number(i)));
    }
    // A second pass finds nothing to do.
    Bytes again = fixed;
    QCOMPARE(FixChecksums(again, after), std::size_t{0});
    QVERIFY(again == fixed);
}

// Dumps of Roland data sets and Yamaha bulk dumps of random sizes, each with a random checksum
// byte, now and then a stray byte between them: every one is judged, the cut covers every byte,
// and a fix makes every judged message good by changing exactly the bad checksum bytes.
void TestDumpScan::randomDumpsFixToAllGood()
{
    // The fixed seed makes a run repeatable, so a failing round fails again. Adding, dropping or
    // reordering a draw changes all the dumps that follow it.
    QRandomGenerator random(1616);
    const auto data = [&random] { return static_cast<std::uint8_t>(random.bounded(0x80)); };
    for (int round = 0; round < 300; ++round) {
        Bytes dump;
        std::size_t judged = 0;
        const int count = random.bounded(1, 20);
        for (int k = 0; k < count; ++k) {
            // A stray byte falls only between messages and may have any value. Even an F0 does no
            // harm to the count: the next message's F0 cuts it off as a one-byte piece without a
            // checksum.
            if (random.bounded(10) == 0)
                dump.push_back(static_cast<std::uint8_t>(random.bounded(0x100)));
            if (random.bounded(2) == 0) {
                dump.insert(dump.end(), {0xF0, 0x41, data()});
                // Up to three zeros and then a byte that is not zero make model IDs of one to four
                // bytes. The last byte is drawn from 1 upwards because a zero there would run the
                // ID on into the command.
                const int zeros = random.bounded(4);
                dump.insert(dump.end(), static_cast<std::size_t>(zeros), 0x00);
                dump.push_back(static_cast<std::uint8_t>(random.bounded(1, 0x80)));
                dump.push_back(0x12);
                // At least one byte goes before the checksum, since a checksum alone after the
                // command is not judged. The bound is drawn once, in the loop's first part.
                for (int i = random.bounded(1, 300); i > 0; --i)
                    dump.push_back(data());
            } else {
                const std::size_t n = static_cast<std::size_t>(random.bounded(0, 500));
                // The count bytes match the data that follows, without which the message would not
                // be judged. A count of 0 is allowed, and up to 499 the upper half is at most 3.
                dump.insert(dump.end(), {0xF0, 0x43, static_cast<std::uint8_t>(random.bounded(16)),
                                         data(), static_cast<std::uint8_t>(n >> 7),
                                         static_cast<std::uint8_t>(n & 0x7F)});
                for (std::size_t i = 0; i < n; ++i)
                    dump.push_back(data());
            }
            dump.push_back(data()); // the checksum, right or not
            dump.push_back(0xF7);
            ++judged;
        }
        const auto before = ScanBytes(dump);
        std::size_t next = 0;
        std::size_t bad = 0;
        std::size_t withChecksum = 0;
        for (const auto& m : before) {
            // Each piece must start where the last one ended, so there are no gaps or overlaps;
            // together with the comparison to dump.size() after the loop, the whole input is
            // covered.
            QCOMPARE(m.Offset, next);
            next += m.Length;
            bad += m.Checksum == TChecksumState::Bad ? 1 : 0;
            withChecksum += m.Checksum != TChecksumState::None ? 1 : 0;
            QVERIFY(!MessageLine(dump, 0, m).empty());
        }
        QCOMPARE(next, dump.size());
        // Strays never count as judged, and none of the generated messages is missed.
        QCOMPARE(withChecksum, judged);

        Bytes fixed = dump;
        QCOMPARE(FixChecksums(fixed, before), bad);
        std::size_t differ = 0;
        for (std::size_t i = 0; i < dump.size(); ++i)
            differ += fixed[i] != dump[i] ? 1 : 0;
        // Equal numbers mean that one byte was changed per bad message.
        QCOMPARE(differ, bad);
        const auto after = ScanBytes(fixed);
        QCOMPARE(after.size(), before.size());
        for (std::size_t i = 0; i < after.size(); ++i) {
            QCOMPARE(after[i].Length, before[i].Length);
            QCOMPARE(after[i].Checksum == TChecksumState::None,
                     before[i].Checksum == TChecksumState::None);
            QVERIFY(after[i].Checksum != TChecksumState::Bad);
        }
    }
}

void TestDumpScan::paneProblemsAndPlaces()
{
    TListPane pane;
    pane.Lines = {
        "F0 41 10 42 12 40 00 7F 00 41 F7 ", // 0: one message
        "F0 7E 7F ",                         // 1: a message over two lines goes out whole
        "06 01 F7 ",                         // 2
        "",                                  // 3: empty
        "F07E7F0601F7",                      // 4: off the grid: reads F0 E7 06 1F
        "F0 43 F7",                          // 5
    };
    const TPaneScan scan = PaneScan(pane);
    QCOMPARE(scan.LineStart, (std::vector<std::size_t>{0, 11, 14, 17, 17, 21, 24}));
    // Line 4's bytes start a message that never ends; line 5's F0 begins the next.
    QCOMPARE(scan.Messages.size(), std::size_t{4});
    const auto& m = scan.Messages;
    QCOMPARE(m[0].Problems, std::uint8_t{0});
    QCOMPARE(m[0].Checksum, TChecksumState::Ok);
    QCOMPARE(m[1].Problems, std::uint8_t{0});
    QCOMPARE(m[1].Kind, TMessageKind::IdentityRequest);
    QCOMPARE(m[2].Offset, std::size_t{17});
    QCOMPARE(m[2].Length, std::size_t{4});
    // The grid takes two characters in every three columns, so unspaced text loses every third
    // one. The misread E7 is above 7F, and the F7 at the end of the line is never seen as a pair,
    // so the message has no end.
    QCOMPARE(m[2].Problems, std::uint8_t{ProblemOffGrid | ProblemNoEnd | ProblemDataAbove7F});
    QCOMPARE(m[3].Problems, std::uint8_t{0});

    const auto place = [&](std::size_t offset) {
        const TTextPlace p = PlaceOfByte(scan, pane, offset);
        return QStringLiteral("%1:%2").arg(p.Line).arg(p.Column);
    };
    QCOMPARE(place(0), QStringLiteral("0:0"));
    QCOMPARE(place(10), QStringLiteral("0:30"));
    QCOMPARE(place(14), QStringLiteral("2:0"));
    QCOMPARE(place(18), QStringLiteral("4:3"));
    QCOMPARE(place(21), QStringLiteral("5:0"));
    QCOMPARE(place(23), QStringLiteral("5:6"));
    QCOMPARE(place(24), QStringLiteral("5:8")); // the end of the last byte

    // Text that is no hex where a pair belongs is off the grid too: Send refuses it. A line
    // of it that yields no byte flags the message it stands after, or at the top the first.
    TListPane garbage;
    garbage.Lines = {"zz", "F0 7E 7F 06 01 F7 ", "F0 XY 7E F7", "f0,7e;7f,f7", "F0 F7", "x"};
    const TPaneScan flagged = PaneScan(garbage);
    // The first flag comes from "zz" above the message, the second from XY inside it, the last
    // from the "x" after it. The third message is clear: lower case and other separators are fine
    // as long as the pairs keep to their columns.
    QCOMPARE(flagged.Messages.size(), std::size_t{4});
    QCOMPARE(flagged.Messages[0].Problems, std::uint8_t{ProblemOffGrid});
    QCOMPARE(flagged.Messages[1].Problems, std::uint8_t{ProblemOffGrid});
    QCOMPARE(flagged.Messages[2].Problems, std::uint8_t{0});
    QCOMPARE(flagged.Messages[3].Problems, std::uint8_t{ProblemOffGrid});
}

void TestDumpScan::jsonOfOneMessage()
{
    // Four pieces at offsets 0, 11, 14 and 20: a data set with a bad checksum, loose bytes, a
    // three-byte maker ID and a bare F0.
    const Bytes bytes = FromHex("F04110421240007F0042F7903C7FF000203301F7F0");
    const auto m = ScanBytes(bytes);
    QCOMPARE(m.size(), std::size_t{4});
    // The comparison is on the exact text, so the order of the keys counts as well, and bytes such
    // as expected are written as hex strings, not numbers.
    QCOMPARE(QString::fromStdString(MessageJson(0, m[0])),
             QStringLiteral(R"({"index":0,"offset":0,"length":11,"manufacturer":"41",)"
                            R"("maker":"Roland","kind":"data-set","checksum":"bad",)"
                            R"("expected":"41","problems":[]})"));
    QCOMPARE(QString::fromStdString(MessageJson(1, m[1])),
             QStringLiteral(R"({"index":1,"offset":11,"length":3,"manufacturer":null,)"
                            R"("maker":null,"kind":"other","checksum":"none",)"
                            R"("expected":null,"problems":[]})"));
    // A SysEx message of no known kind has kind null, while loose bytes above have the kind
    // "other".
    QCOMPARE(QString::fromStdString(MessageJson(2, m[2])),
             QStringLiteral(R"({"index":2,"offset":14,"length":6,"manufacturer":"00 20 33",)"
                            R"("maker":"Access Music Electronics","kind":null,)"
                            R"("checksum":"none","expected":null,"problems":[]})"));
    QCOMPARE(QString::fromStdString(MessageJson(3, m[3])),
             QStringLiteral(R"({"index":3,"offset":20,"length":1,"manufacturer":null,)"
                            R"("maker":null,"kind":null,"checksum":"none","expected":null,)"
                            R"("problems":["no-end"]})"));
}

// Runs the tests with a QCoreApplication, so neither a display nor a platform plugin is needed.
QTEST_GUILESS_MAIN(TestDumpScan)
#include "tst_dumpscan.moc"
