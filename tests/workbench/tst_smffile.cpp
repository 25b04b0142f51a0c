/*
 * Tests the reading and writing of Standard MIDI Files, with files built by hand and with
 * python3-mido and the midicsv tools as second opinions. Small builders turn hex text into tracks,
 * chunks and whole files. The table-driven reading tests pass these to TSmfReader in memory and
 * then, from disk, to TSysExSource, and expect the same SysEx or the same error from both. The
 * writing tests go the other way, through TSmfWriter or SmfOfBytes, and read the result back or
 * compare its bytes. Expected error positions rest on fixed sizes: the header chunk takes 14
 * bytes, so the first track's events start at byte 22.
 */
#include "ByteSource.h"
#include "SmfFile.h"
#include "SysExSource.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using TBytes = std::vector<std::uint8_t>;

// fromHex skips characters that are not hex digits, so the rows below may put spaces between
// events without changing the bytes.
QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// Most significant byte first, as chunk lengths are stored: 9 becomes 00 00 00 09.
QByteArray Be32(quint32 value)
{
    QByteArray out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(static_cast<char>((value >> shift) & 0xFF));
    return out;
}

// The length counts the body alone, not the 8 bytes of name and length before it. A body may be
// any bytes, so broken tracks are made by calling this directly instead of Track.
QByteArray Chunk(const char* id, const QByteArray& body)
{
    return QByteArray(id, 4) + Be32(static_cast<quint32>(body.size())) + body;
}

// The format goes into the low byte of its two-byte field, so it must stay below 256. The track
// count uses both bytes: 300 tracks give 01 2C.
QByteArray Header(int format, int tracks)
{
    QByteArray body;
    body.append(char(0)).append(char(format)).append(char(tracks >> 8)).append(char(tracks & 0xFF));
    body.append(char(0x01)).append(char(0xE0)); // 480 ticks per quarter
    return Chunk("MThd", body);
}

// A track of events given as hex, with End of Track added.
QByteArray Track(const char* events)
{
    return Chunk("MTrk", Hex(events) + Hex("00FF2F00"));
}

// The header names exactly as many tracks as the list holds; rows that need a wrong count join
// Header and Track themselves.
QByteArray Smf(int format, const QList<QByteArray>& tracks)
{
    QByteArray file = Header(format, static_cast<int>(tracks.size()));
    for (const QByteArray& track : tracks)
        file += track;
    return file;
}

// Copies the bytes, so the result stays valid after a temporary vector, such as the one from
// Finish, is gone.
QByteArray ToQBytes(const TBytes& bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())};
}

// Every SysEx of a file as Next gives them, each in hex, and the ticks.
struct TRead
{
    QStringList Messages;
    QList<quint64> Ticks;
    TSmfLeftOut LeftOut;
};

// Takes messages until Next returns false. An ESmfError passes through to the caller, and what was
// read up to then is lost. The reader is given the name x.mid because the expected errors begin
// with it.
TRead ReadAll(const QByteArray& file)
{
    TSmfMemoryInput input(reinterpret_cast<const std::uint8_t*>(file.constData()),
                          static_cast<std::size_t>(file.size()));
    TSmfReader reader(input, "x.mid");
    TRead read;
    TBytes message;
    while (reader.Next(message)) {
        read.Messages.append(QString::fromLatin1(ToQBytes(message).toHex().toUpper()));
        // Tick belongs to the message Next has just given, so it is asked before the next round.
        read.Ticks.append(reader.Tick());
    }
    // Taken after the loop, so that events behind the last SysEx are counted too.
    read.LeftOut = reader.LeftOut();
    return read;
}

// Reads the way a command would, until Read returns 0. Message limits are not visible here: two
// messages come out as one run of bytes.
QByteArray ReadThroughSource(const QString& path)
{
    TSysExSource source(path.toStdString());
    QByteArray all;
    char block[7]; // small, so messages cross reads
    while (const std::size_t n = source.Read(block, sizeof block))
        all.append(block, static_cast<qsizetype>(n));
    return all;
}

// A short write counts as a failure. The file is closed on return, so the caller can open the path
// straight away.
bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Runs the script with args as sys.argv[1] and up. A failure comes back as text with Python's
// error output, so the caller's comparison fails and shows the reason; a script that hangs is
// given up after 30 seconds.
QString RunPython(const QString& script, const QStringList& args)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), QStringList{"-c", script} + args);
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return QStringLiteral("python failed: ") +
               QString::fromLocal8Bit(python.readAllStandardError());
    return QString::fromLatin1(python.readAllStandardOutput()).trimmed();
}

} // namespace

// A slot ending in _data fills the table for the slot of the same name, which then runs once for
// each row.
class TestSmfFile : public QObject
{
    Q_OBJECT

private slots:
    void sysexComeInPlayingOrder_data();
    void sysexComeInPlayingOrder();
    void brokenFilesNameTheirByte_data();
    void brokenFilesNameTheirByte();
    void leftOutEventsAreWorded();
    void aPipedMidiFileReadsLikeTheFile();
    void onlyMThdMakesAMidiFile();
    void manyTracksAreMergedStably();
    void fileOfMidoReadsBack();
    void fileOfCsvmidiReadsBack();
    void writtenFileReadsBackEverywhere();
    void writtenSpacingFollowsThePacing();
    void writtenEventsKeepEveryByte_data();
    void writtenEventsKeepEveryByte();
};

// Each row holds a file, its SysEx in hex without lengths or delta times, their ticks, and how
// many channel, meta and escape events were passed over.
void TestSmfFile::sysexComeInPlayingOrder_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QList<quint64>>("ticks");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("meta");
    QTest::addColumn<int>("escape");

    QTest::addRow("format 0, one F0 event")
        << Smf(0, {Track("00F004411012F7")}) << QStringList{"F0411012F7"} << QList<quint64>{0} << 0
        << 0 << 0;
    // Ticks add up the delta times: 0 + 0 + 10 hex puts the SysEx at 16. The channel events are 90
    // 3C 40, then 3C 00, which still runs on status 90 after the SysEx, and C0 05, so 3. The meta
    // events are the tempo and the empty text; End of Track is not counted.
    QTest::addRow("channel and meta events are left out")
        << Smf(0, {Track("00FF510307A120 00903C40 10F004437E01F7 0A3C00 00C005 05FF0100")})
        << QStringList{"F0437E01F7"} << QList<quint64>{16} << 3 << 2 << 0;
    // 3C 00 has no status byte of its own and takes the 90 from before the meta event, which makes
    // two channel events.
    QTest::addRow("running status after meta keeps its status")
        << Smf(0, {Track("00903C40 00FF0100 003C00 00F00201F7")}) << QStringList{"F001F7"}
        << QList<quint64>{0} << 2 << 1 << 0;
    // The first packet ends without F7, so it stays open over the note at tick 10 until the packet
    // that ends in F7. The whole message gets tick 0, that of its first packet, and the
    // continuations are not counted as escapes.
    QTest::addRow("F0 packet and F7 continuations are one message")
        << Smf(0, {Track("00F0024110 0A903C40 05F7021242 05F70240F7")})
        << QStringList{"F04110124240F7"} << QList<quint64>{0} << 1 << 0 << 0;
    // An F7 event while no packet is open is an escape; this one starts with F0 and ends with F7,
    // so it is given as a message and the escape count stays 0.
    QTest::addRow("an escape holding a whole SysEx counts as one")
        << Smf(0, {Track("00F704F07E01F7")}) << QStringList{"F07E01F7"} << QList<quint64>{0} << 0
        << 0 << 0;
    // The second escape holds an F0, but not as its first byte, so it starts no SysEx and both
    // escapes are counted.
    QTest::addRow("an escape of other bytes is left out")
        << Smf(0, {Track("00F701F8 00F702F3F0 00F00243F7")}) << QStringList{"F043F7"}
        << QList<quint64>{0} << 0 << 0 << 2;
    QTest::addRow("a new F0 ends a packet that was never continued")
        << Smf(0, {Track("00F0024110 05F00243F7")}) << QStringList{"F04110", "F043F7"}
        << QList<quint64>{0, 5} << 0 << 0 << 0;
    QTest::addRow("a packet left open by the track's end comes as it stands")
        << Smf(0, {Track("00F0024110")}) << QStringList{"F04110"} << QList<quint64>{0} << 0 << 0
        << 0;
    // The first track's SysEx fall on 10 and 10, the second's on 5, 10 and 20. At tick 10 both of
    // the first track's come before F0 12 F7, in the order they have in their track.
    QTest::addRow("format 1 merges by time, the earlier track first at the same time")
        << Smf(1, {Track("00FF510307A120 0AF00201F7 00F00202F7"),
                   Track("05F00211F7 05F00212F7 0AF00213F7")})
        << QStringList{"F011F7", "F001F7", "F002F7", "F012F7", "F013F7"}
        << QList<quint64>{5, 10, 10, 10, 20} << 0 << 1 << 0;
    // The first track's message is complete only at tick 20 but belongs at tick 0, so the reader
    // must follow the track to the closing packet before it lets the other track's SysEx at 10 go
    // out.
    QTest::addRow("format 1 places a joined SysEx at its first packet's time")
        << Smf(1, {Track("00F0020101 14F70202F7"), Track("0AF00211F7")})
        << QStringList{"F0010102F7", "F011F7"} << QList<quint64>{0, 10} << 0 << 0 << 0;
    // The tracks are not merged, and the tick starts again at 0 with the second one, so ticks may
    // fall from one message to the next.
    QTest::addRow("format 2 plays track after track")
        << Smf(2, {Track("64F00201F7"), Track("00F00211F7")}) << QStringList{"F001F7", "F011F7"}
        << QList<quint64>{100, 0} << 0 << 0 << 0;
    // The header names one track though two chunks follow: a chunk of an unknown kind does not
    // count as a track, and the F0 inside it is not read.
    QTest::addRow("chunks of another kind are skipped")
        << Header(0, 1) + Chunk("XFIH", Hex("F00101F7")) + Track("00F00202F7")
        << QStringList{"F002F7"} << QList<quint64>{0} << 0 << 0 << 0;
    QTest::addRow("what follows End of Track in its chunk is not played")
        << Header(0, 1) + Chunk("MTrk", Hex("00FF2F00 00F00101F7")) << QStringList{}
        << QList<quint64>{} << 0 << 0 << 0;
    // Three bytes are fewer than the 8 that a chunk's name and length take, so they are passed
    // over and not reported as a broken chunk.
    QTest::addRow("a few bytes of padding after the last chunk")
        << Smf(0, {Track("00F00201F7")}) + Hex("000000") << QStringList{"F001F7"}
        << QList<quint64>{0} << 0 << 0 << 0;
    // Each byte carries 7 bits and the high bit says that more follow. FF FF FF 7F is four groups
    // of ones, 268435455, the largest delta time four bytes can hold.
    QTest::addRow("a four-byte delta time")
        << Smf(0, {Track("FFFFFF7FF00201F7")}) << QStringList{"F001F7"}
        << QList<quint64>{(1u << 28) - 1} << 0 << 0 << 0;
    // The length 81 01 is 1 * 128 + 1 = 129: 128 data bytes of 55 and the closing F7.
    QTest::addRow("a long SysEx with a two-byte length")
        << Smf(0, {Track("00F08101" + QByteArray(128 * 2, '5') + "F7")})
        << QStringList{"F0" + QString(128 * 2, '5') + "F7"} << QList<quint64>{0} << 0 << 0 << 0;
    QTest::addRow("no tracks") << Header(1, 0) << QStringList{} << QList<quint64>{} << 0 << 0 << 0;
}

// Checks a row twice, from memory with ticks and counts, then from disk as plain bytes.
void TestSmfFile::sysexComeInPlayingOrder()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, messages);
    QFETCH(QList<quint64>, ticks);

    TRead read;
    // Caught here so that a row that should read well fails with the reader's own words.
    try {
        read = ReadAll(file);
    } catch (const ESmfError& error) {
        QFAIL(error.Message().c_str());
    }
    QCOMPARE(read.Messages, messages);
    QCOMPARE(read.Ticks, ticks);
    QTEST(int(read.LeftOut.Channel), "channel");
    QTEST(int(read.LeftOut.Meta), "meta");
    QTEST(int(read.LeftOut.Escape), "escape");

    // From disk, through the reader every command uses, in small reads: the same bytes.
    QTemporaryDir dir;
    const QString path = dir.filePath("file.mid");
    QVERIFY(WriteFile(path, file));
    // The messages are joined with nothing between them, since the source gives one run of bytes.
    QCOMPARE(QString::fromLatin1(ReadThroughSource(path).toHex().toUpper()), messages.join(""));
}

// The byte named is where the faulty item starts. In a file with one track, 14 is the track
// chunk's name, 22 its first delta time and 23 the status after a one-byte delta time.
void TestSmfFile::brokenFilesNameTheirByte_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("error");

    // 31 bytes: 14 of header, 8 of chunk name and length, 5 of SysEx event and 4 of End of Track.
    // Cut to 28, the chunk still claims 9 bytes but only 6 are left.
    const QByteArray good = Smf(0, {Track("00F00201F7")});
    QTest::addRow("a track chunk longer than the file")
        << good.left(good.size() - 3)
        << "x.mid is not a well-formed MIDI file: a chunk of 9 bytes, longer than the rest of the "
           "file (6 bytes) at byte 14.";
    QTest::addRow("header cut short") << Hex("4D546864000000060000")
                                      << "x.mid is not a well-formed MIDI file: a header chunk cut "
                                         "short at byte 0.";
    // The zeros bring the file to 18 bytes, more than a full header needs. What is wrong is
    // therefore the length field at byte 4, not a file cut short.
    QTest::addRow("header chunk too short") << Chunk("MThd", Hex("0000")) + Hex("0000000000000000")
                                            << "x.mid is not a well-formed MIDI file: a header "
                                               "chunk of 2 bytes (6 at least) at byte 4.";
    QTest::addRow("format 3") << Header(3, 0)
                              << "x.mid is not a well-formed MIDI file: format 3 (only 0, 1 and 2 "
                                 "exist) at byte 8.";
    // The missing track is noticed only at the end of the file, 14 + 17 = 31, so that is the byte
    // named.
    QTest::addRow("fewer tracks than the header names")
        << Header(1, 2) + Track("00F00201F7")
        << "x.mid is not a well-formed MIDI file: the header names 2 tracks but the file holds 1 "
           "at "
           "byte 31.";
    QTest::addRow("a variable-length number over four bytes")
        << Smf(0, {Track("8080808000F00101F7")})
        << "x.mid is not a well-formed MIDI file: a variable-length number longer than four bytes "
           "at byte 22.";
    QTest::addRow("running status with no status")
        << Smf(0, {Track("003C40")})
        << "x.mid is not a well-formed MIDI file: a data byte 3C with no status before it (running "
           "status) at byte 23.";
    // The length 0A asks for 10 bytes where only 3 follow. The event is named by its delta time at
    // byte 22, and the track ends at 22 + 6 = 28.
    QTest::addRow("a packet past its track's end")
        << Header(0, 1) + Chunk("MTrk", Hex("00F00A0101F7"))
        << "x.mid is not a well-formed MIDI file: an event of 10 bytes that runs past the end of "
           "its track (byte 28) at byte 22.";
    QTest::addRow("a meta event past its track's end")
        << Header(0, 1) + Chunk("MTrk", Hex("00FF0105AB"))
        << "x.mid is not a well-formed MIDI file: an event of 5 bytes that runs past the end of "
           "its "
           "track (byte 27) at byte 22.";
    QTest::addRow("a track that ends inside an event")
        << Header(0, 1) + Chunk("MTrk", Hex("0090"))
        << "x.mid is not a well-formed MIDI file: an event that runs past the end of its track "
           "(byte 24) at byte 22.";
    QTest::addRow("a status byte no file may hold")
        << Smf(0, {Track("00F4")})
        << "x.mid is not a well-formed MIDI file: the status byte F4, which no event of a MIDI "
           "file has at byte 23.";
    // The first track's chunk takes 8 + 14 bytes, so the second begins at 36 and its events at 44;
    // the byte 3C after the delta time is at 45.
    QTest::addRow("a broken second track of format 1 fails before the first one's end")
        << Smf(1, {Track("00F00201F7 7FF00202F7"), Track("003C")})
        << "x.mid is not a well-formed MIDI file: a data byte 3C with no status before it (running "
           "status) at byte 45.";
}

void TestSmfFile::brokenFilesNameTheirByte()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, error);
    // Stays empty if nothing is thrown, so a broken file that reads without an error fails the
    // comparison below.
    QString thrown;
    try {
        (void)ReadAll(file);
    } catch (const ESmfError& e) {
        thrown = QString::fromStdString(e.Message());
    }
    QCOMPARE(thrown, error);

    // Through the reader of the commands: the error comes before any byte is handed out.
    QTemporaryDir dir;
    const QString path = dir.filePath("x.mid");
    QVERIFY(WriteFile(path, file));
    // Without this, the text from the memory reader could pass for an error of TSysExSource.
    thrown.clear();
    // Opening and the first Read share one try block, so the error may come from either; asking
    // for a single byte shows that none is given first.
    try {
        TSysExSource source(path.toStdString());
        char byte;
        (void)source.Read(&byte, 1);
    } catch (const ESmfError& e) {
        thrown = QString::fromStdString(e.Message());
    }
    // Same words, but the source names the path it was given where ReadAll used x.mid.
    QCOMPARE(thrown, QString(error).replace("x.mid", path));
}

// The three numbers are channel, meta and escape counts. A zero count is not named, and "was" is
// used only when a single event was left out in all.
void TestSmfFile::leftOutEventsAreWorded()
{
    QCOMPARE(LeftOutText({}), std::string());
    QCOMPARE(LeftOutText({1, 0, 0}), std::string("1 channel event was left out"));
    QCOMPARE(LeftOutText({12, 3, 0}),
             std::string("12 channel events and 3 meta events were left out"));
    QCOMPARE(LeftOutText({2, 1, 1}),
             std::string("2 channel events, 1 meta event and 1 escape event were left out"));
}

void TestSmfFile::aPipedMidiFileReadsLikeTheFile()
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("pipe");
    QVERIFY(::mkfifo(fifo.toLocal8Bit().constData(), 0600) == 0);
    // The SysEx at tick 5 stands last in the stream but must come out first, so the order cannot
    // be right unless the second track has been reached before output starts.
    const QByteArray file = Smf(1, {Track("0AF00201F7"), Track("05F00211F7")});
    // Opening a FIFO waits until the other end is opened too, so writing and reading in one thread
    // would wait forever.
    std::thread writer([&] {
        QFile pipe(fifo);
        if (pipe.open(QIODevice::WriteOnly))
            pipe.write(file);
    });
    const QByteArray read = ReadThroughSource(fifo);
    // Joined before the comparison, because a failing QCOMPARE returns at once and destroying a
    // thread not yet joined ends the program.
    writer.join();
    QCOMPARE(read.toHex().toUpper(), QByteArray("F011F7F001F7"));
}

void TestSmfFile::onlyMThdMakesAMidiFile()
{
    // Raw bytes stay raw, whatever the name; a file shorter than the header's name too.
    QTemporaryDir dir;
    for (const QByteArray& raw : {Hex("F04301F7"), QByteArray("MTh"), QByteArray("MTrk\0\0\0\0")}) {
        const QString path = dir.filePath("raw.mid");
        QVERIFY(WriteFile(path, raw));
        TSysExSource source(path.toStdString());
        // Asked before any Read: the kind of file is known without the caller having taken bytes.
        QVERIFY(!source.IsMidiFile());
        QCOMPARE(ReadThroughSource(path), raw);
        QCOMPARE(source.Size(), std::int64_t(raw.size()));
    }
    // A MIDI file named .syx is still a MIDI file; its size is that of its SysEx.
    const QString path = dir.filePath("song.syx");
    QVERIFY(WriteFile(path, Smf(0, {Track("00903C40 00F00201F7")})));
    TSysExSource source(path.toStdString());
    QVERIFY(source.IsMidiFile());
    // F0 01 F7 is 3 bytes, while the file itself takes 35.
    QCOMPARE(source.Size(), std::int64_t(3));
    QCOMPARE(ReadThroughSource(path).toHex().toUpper(), QByteArray("F001F7"));
}

void TestSmfFile::manyTracksAreMergedStably()
{
    // 300 tracks, each with SysEx at times that tie across tracks: by time, then by track.
    QList<QByteArray> tracks;
    QStringList expected;
    // A data byte as two hex digits. The remainder by 100 keeps it at 63 hex or below, under the
    // status bytes; track 171 gives 71, written 47.
    const auto id = [](int t) {
        return QStringLiteral("%1").arg(t % 100, 2, 16, QChar('0')).toUpper();
    };
    // Each track has one SysEx at tick 0 ending in 01 and one at tick 10 ending in 02, so all 300
    // tracks tie twice. More than 255 tracks also put the high byte of the header's count to use.
    for (int t = 0; t < 300; ++t)
        tracks.append(Track(("00F003" + id(t) + "01F7 0AF003" + id(t) + "02F7").toLatin1()));
    for (int round = 1; round <= 2; ++round)
        for (int t = 0; t < 300; ++t)
            expected.append(QStringLiteral("F0%1%2F7").arg(id(t)).arg(round, 2, 10, QChar('0')));
    const TRead read = ReadAll(Smf(1, tracks));
    QCOMPARE(read.Messages, expected);
}

void TestSmfFile::fileOfMidoReadsBack()
{
    // A format-1 file as python3-mido writes it: tempo track, notes, SysEx on two tracks.
    QTemporaryDir dir;
    const QString path = dir.filePath("mido.mid");
    // Times are deltas within a track: a's SysEx falls on 20, b's on 10 and on 10 + 10 = 20. mido
    // wants the data without F0 and F7, so the expected bytes add them.
    const QString made = RunPython(R"(
import sys, mido
f = mido.MidiFile(type=1)
a, b = mido.MidiTrack(), mido.MidiTrack()
f.tracks += [a, b]
a.append(mido.MetaMessage('set_tempo', tempo=400000))
a.append(mido.Message('sysex', data=[0x41, 0x10, 0x42, 0x12, 0x40, 0, 0x7F, 0, 0x41], time=20))
b.append(mido.Message('note_on', note=60, velocity=90, time=0))
b.append(mido.Message('sysex', data=[0x43, 0x10, 0x4C, 0, 0, 0x7E, 0], time=10))
b.append(mido.Message('note_off', note=60, time=10))
b.append(mido.Message('sysex', data=list(range(100)) * 30, time=0))
f.save(sys.argv[1])
print('ok')
)",
                                   {path});
    QCOMPARE(made, QStringLiteral("ok"));
    QByteArray big;
    for (int i = 0; i < 30; ++i)
        for (int j = 0; j < 100; ++j)
            big.append(char(j));
    // By time: track b's SysEx at 10, then both at 20, track a's first.
    const QByteArray expected =
        Hex("F043104C00007E00F7") + Hex("F04110421240007F0041F7") + Hex("F0") + big + Hex("F7");
    QCOMPARE(ReadThroughSource(path).toHex(), expected.toHex());
}

void TestSmfFile::fileOfCsvmidiReadsBack()
{
    // csvmidi (Debian's midicsv) writes a SysEx divided into packets as F0 and F7 events.
    QTemporaryDir dir;
    const QString csv = dir.filePath("in.csv");
    const QString mid = dir.filePath("csvmidi.mid");
    // The first SysEx, 65 16 66, has no 247 and stays open; the packet at tick 20 closes it with
    // 18 64 247. The note between them must not split the message.
    QVERIFY(WriteFile(csv, "0, 0, Header, 0, 1, 480\n"
                           "1, 0, Start_track\n"
                           "1, 0, Tempo, 500000\n"
                           "1, 0, System_exclusive, 3, 65, 16, 66\n"
                           "1, 10, Note_on_c, 0, 60, 100\n"
                           "1, 20, System_exclusive_packet, 3, 18, 64, 247\n"
                           "1, 30, System_exclusive, 2, 67, 247\n"
                           "1, 40, End_track\n"
                           "0, 0, End_of_file\n"));
    // execute gives a negative number when the tool cannot be started or crashes, so 0 means that
    // it ran and succeeded.
    QCOMPARE(QProcess::execute("csvmidi", {csv, mid}), 0);
    QCOMPARE(ReadThroughSource(mid).toHex().toUpper(), QByteArray("F041104212"
                                                                  "40F7F043F7"));
}

// Writes one file and has three readers agree on it: this program's, mido and midicsv.
void TestSmfFile::writtenFileReadsBackEverywhere()
{
    // What Save As and receive -o write: SysEx as F0 events, a program change between them.
    TSmfWriter writer;
    const QByteArray first = Hex("F04110421240007F0041F7");
    QByteArray big = Hex("F043");
    // The remainder keeps data bytes below 80. With F0 43 and F7 the message has 5003 bytes; the
    // stored length leaves out F0, so it is 5002, which takes two bytes: A7 0A.
    for (int i = 0; i < 5000; ++i)
        big.append(char(i % 128));
    big += Hex("F7");
    const QByteArray between = Hex("C005");
    // The time is counted in milliseconds from the start, not from the message before: 250 and
    // 1250 come back as ticks 250 and 1250.
    const auto add = [&writer](const QByteArray& bytes, std::uint64_t ms) {
        writer.Add(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                   static_cast<std::size_t>(bytes.size()), ms);
    };
    add(first, 0);
    add(big, 250);
    add(between, 1250);
    add(Hex("F07E7F0601F7"), 1250);
    const QByteArray file = ToQBytes(writer.Finish());

    QTemporaryDir dir;
    const QString path = dir.filePath("written.mid");
    QVERIFY(WriteFile(path, file));

    // Ours: the SysEx, the program change counted as left out.
    const TRead ours = ReadAll(file);
    QCOMPARE(ours.Messages, (QStringList{QString(first.toHex().toUpper()),
                                         QString(big.toHex().toUpper()), "F07E7F0601F7"}));
    QCOMPARE(ours.Ticks, (QList<quint64>{0, 250, 1250}));
    QCOMPARE(int(ours.LeftOut.Channel), 1);

    // python3-mido: the same SysEx at the same times in seconds (one tick is one ms).
    const QString mido = RunPython(R"(
import sys, mido
f = mido.MidiFile(sys.argv[1])
t = 0.0
for m in f:
    t += m.time
    if m.type == 'sysex':
        print(round(t * 1000), bytes(m.bytes()).hex().upper())
)",
                                   {path});
    QCOMPARE(mido, QStringLiteral("0 %1\n250 %2\n1250 F07E7F0601F7")
                       .arg(QString(first.toHex().toUpper()), QString(big.toHex().toUpper())));

    // midicsv: the same bytes after F0, in decimal, and the times in ticks.
    QProcess midicsv;
    midicsv.start("midicsv", {path});
    QVERIFY(midicsv.waitForFinished(30000));
    QCOMPARE(midicsv.exitCode(), 0);
    QStringList sysex;
    for (const QByteArray& line : midicsv.readAllStandardOutput().split('\n'))
        if (line.contains("System_exclusive"))
            sysex.append(QString::fromLatin1(line.trimmed()));
    QCOMPARE(sysex.size(), 3);
    // The count 10 covers the bytes after F0 with the closing 247, out of 11 in the message.
    QVERIFY2(
        sysex[0].startsWith("1, 0, System_exclusive, 10, 65, 16, 66, 18, 64, 0, 127, 0, 65, 247"),
        qPrintable(sysex[0]));
    QVERIFY2(sysex[1].startsWith("1, 250, System_exclusive, 5002, 67, 0, 1, 2,"),
             qPrintable(sysex[1]));
    QCOMPARE(sysex[2], QStringLiteral("1, 1250, System_exclusive, 5, 126, 127, 6, 1, 247"));
}

void TestSmfFile::writtenSpacingFollowsThePacing()
{
    // Two SysEx and a program change: the pause after each SysEx, the rate cap's time for
    // every message.
    const QByteArray pane = Hex("F00101F7C005F00202F7");
    // The pane's bytes go in as one run and SmfOfBytes finds the messages in it. 100 is the pause
    // in milliseconds and 1000 the rate in bytes a second; a pause after the program change too
    // would put the second SysEx at 206.
    const TBytes file = SmfOfBytes(reinterpret_cast<const std::uint8_t*>(pane.constData()),
                                   static_cast<std::size_t>(pane.size()), 100, 1000);
    const QByteArray bytes = ToQBytes(file);
    const TRead read = ReadAll(bytes);
    QCOMPARE(read.Messages, (QStringList{"F00101F7", "F00202F7"}));
    // 4 bytes at 1000/s (4 ms) + 100 ms, then 2 bytes (2 ms): the second at 106 ms.
    QCOMPARE(read.Ticks, (QList<quint64>{0, 106}));
    QCOMPARE(int(read.LeftOut.Channel), 1);
}

void TestSmfFile::writtenEventsKeepEveryByte_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("track"); // the events before End of Track

    QTest::addRow("SysEx") << Hex("F04301F7") << Hex("00F0034301F7");
    QTest::addRow("channel messages") << Hex("C005903C40") << Hex("00C005 00903C40");
    // The second note-on has no status byte in the input and is written with 90 in front, so each
    // event in the track stands on its own.
    QTest::addRow("running status gets its status byte")
        << Hex("903C40 3C00") << Hex("00903C40 00903C00");
    // F0 41 is written with length 1 and no F7 added: the missing end stays missing in the file.
    QTest::addRow("a SysEx without F7 before another")
        << Hex("F041F043F7") << Hex("00F00141 00F00243F7");
    // Bytes that form no message go into an F7 event with their count, here 02, so none is
    // dropped.
    QTest::addRow("stray data bytes as an escape")
        << Hex("0102F04301F7") << Hex("00F7020102 00F0034301F7");
    QTest::addRow("a cut channel message as an escape") << Hex("9040") << Hex("00F7029040");
}

void TestSmfFile::writtenEventsKeepEveryByte()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, track);
    // With pause and rate both 0 no time passes between messages, which is why the expected delta
    // times are all 00.
    const QByteArray file =
        ToQBytes(SmfOfBytes(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                            static_cast<std::size_t>(bytes.size()), 0, 0));
    // The first 12 header bytes are as usual, but the ticks per quarter are 01 F4, 500. With no
    // tempo event in the track a quarter lasts the standard half second, so a tick is one
    // millisecond.
    QCOMPARE(
        file.toHex(),
        (Header(0, 1).left(12) + Hex("01F4") + Chunk("MTrk", track + Hex("00FF2F00"))).toHex());
}

// No window is needed here, so the tests run with a QCoreApplication. The .moc file must be
// included below, since the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestSmfFile)
#include "tst_smffile.moc"
