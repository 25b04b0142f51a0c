#include "CliRunner.h"

#include <QProcess>
#include <QTest>

// MIDI files through trevlo-cli as a user meets them: hex, inspect, send and query read their
// SysEx; receive and query -o FILE.mid write one that python3-mido reads with the same bytes.

namespace {

// Format 1: a tempo track with one SysEx at tick 20, a second track with a note and SysEx at
// ticks 10 and 20. Played: 43 at 10, then 41 and 7E at 20 (the first track first).
QByteArray SongFile()
{
    return QByteArray::fromHex("4D546864000000060001000201E0"
                               "4D54726B00000018"
                               "00FF510307A120"
                               "14F00A4110421240007F0041F7"
                               "00FF2F00"
                               "4D54726B0000001B"
                               "00903C40"
                               "0AF004430102F7"
                               "00803C00"
                               "0AF0057E7F0601F7"
                               "00FF2F00");
}

QString RunPython(const QString& script, const QStringList& args)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), QStringList{"-c", script} + args);
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return QStringLiteral("python failed: ") +
               QString::fromLocal8Bit(python.readAllStandardError());
    return QString::fromLatin1(python.readAllStandardOutput()).trimmed();
}

const char* const Warning = "trevlo-cli: warning: %1: 2 channel events and 1 meta event were "
                            "left out; only Sys Ex is read from a MIDI file.\n";

} // namespace

class TestCliMidiFiles : public QObject
{
    Q_OBJECT

    QTemporaryDir Dir_;

private slots:
    void initTestCase() { QVERIFY(Dir_.isValid()); }

    void hexAndInspectReadTheSysExInPlayingOrder()
    {
        // Named .syx on purpose: the header decides, not the name.
        const QString song = WriteTestFile(Dir_, "song.syx", SongFile());
        const TCliResult hex = RunCli({"hex", song});
        QCOMPARE(hex.ExitCode, 0);
        QCOMPARE(hex.Out, QByteArray("F0 43 01 02 F7 \nF0 41 10 42 12 40 00 7F 00 41 F7 \n"
                                     "F0 7E 7F 06 01 F7 \n"));
        QCOMPARE(QString::fromLatin1(hex.Err), QString(Warning).arg(song));

        const TCliResult inspect = RunCli({"inspect", song});
        QCOMPARE(inspect.ExitCode, 0);
        QVERIFY2(inspect.Out.contains("#1  offset 5  length 11  41 Roland  data-set"),
                 inspect.Out.constData());
        QVERIFY(inspect.Out.endsWith("22 bytes, 3 System Exclusive messages, 0 bad checksums, 0 "
                                     "with problems\n"));

        // From standard input too.
        const TCliResult piped = RunCli({"hex", "-"}, SongFile());
        QCOMPARE(piped.Out, hex.Out);
    }

    void queryOfAMidiFileSendsItsSysEx()
    {
        const QString song = WriteTestFile(Dir_, "song.mid", SongFile());
        const QString out = Dir_.filePath("reply.syx");
        const TCliResult result =
            RunCli({"query", "--out", "Loopback", "--in", "Loopback", song, "-o", out});
        QVERIFY2(result.ExitCode == 0, result.Err.constData());
        QCOMPARE(ReadTestFile(out).toHex().toUpper(),
                 QByteArray("F0430102F7F04110421240007F0041F7F07E7F0601F7"));
        QCOMPARE(QString::fromLatin1(result.Err), QString(Warning).arg(song));
    }

    void brokenMidiFilesSendNothing_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("error");
        QByteArray cut = SongFile();
        cut.chop(5);
        QTest::addRow("cut short") << cut
                                   << "a chunk of 27 bytes, longer than the rest of the file (22 "
                                      "bytes) at byte 46.";
        QByteArray badSecondTrack = SongFile();
        badSecondTrack[60] = 0x3C; // the length of the second track's first SysEx
        QTest::addRow("broken late in the file")
            << badSecondTrack
            << "an event of 60 bytes that runs past the end of its track (byte 81) at byte 58.";
    }

    void brokenMidiFilesSendNothing()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, error);
        const QString name = WriteTestFile(Dir_, "broken.mid", file);
        const QString out = Dir_.filePath("broken-reply.syx");
        QFile::remove(out);
        const TCliResult result = RunCli({"query", "--out", "Loopback", "--in", "Loopback",
                                          "--timeout", "0.5", name, "-o", out});
        QCOMPARE(result.ExitCode, 1);
        QCOMPARE(QString::fromLatin1(result.Err),
                 "trevlo-cli: " + name + " is not a well-formed MIDI file: " + error + "\n");
        QVERIFY(!QFile::exists(out)); // nothing of it went out, so nothing came back

        const TCliResult hex = RunCli({"hex", name});
        QCOMPARE(hex.ExitCode, 1);
        QVERIFY(hex.Out.isEmpty());
    }

    void fixChecksumsRefusesAMidiFile()
    {
        const QString song = WriteTestFile(Dir_, "fix.mid", SongFile());
        const QString out = Dir_.filePath("fixed.syx");
        const TCliResult result = RunCli({"fix-checksums", song, "-o", out});
        QCOMPARE(result.ExitCode, 1);
        QVERIFY2(result.Err.contains("is a MIDI file; fix-checksums corrects .syx files"),
                 result.Err.constData());
        QVERIFY(!QFile::exists(out));
    }

    void captureToMidFileKeepsArrivalTimes()
    {
        // Three messages 300 ms apart over the Loopback, captured into a .mid; python3-mido
        // reads the same bytes back, with the spacing they arrived with.
        const QString in =
            WriteTestFile(Dir_, "three.syx",
                          QByteArray::fromHex("F07E7F0601F7C005F04110421240007F0041F7F0430102F7"));
        const QString out = Dir_.filePath("capture.mid");
        const TCliResult result = RunCli(
            {"query", "--out", "Loopback", "--in", "Loopback", "--delay", "300", in, "-o", out});
        QVERIFY2(result.ExitCode == 0, result.Err.constData());
        const QString read = RunPython(R"(
import sys, mido
t = 0.0
for m in mido.MidiFile(sys.argv[1]):
    t += m.time
    if m.type != 'end_of_track':
        print(round(t * 1000), bytes(m.bytes()).hex().upper())
)",
                                       {out});
        const QStringList lines = read.split('\n');
        QCOMPARE(lines.size(), 4);
        QStringList bytes;
        QList<int> ms;
        for (const QString& line : lines) {
            ms.append(line.section(' ', 0, 0).toInt());
            bytes.append(line.section(' ', 1));
        }
        QCOMPARE(bytes,
                 (QStringList{"F07E7F0601F7", "C005", "F04110421240007F0041F7", "F0430102F7"}));
        QCOMPARE(ms[0], 0);
        // The pause follows each SysEx; the program change goes right after the first.
        QVERIFY2(ms[1] >= 280 && ms[2] - ms[1] < 280 && ms[3] - ms[2] >= 280, qPrintable(read));

        // And trevlo-cli reads its own file back as the same SysEx.
        const TCliResult hex = RunCli({"hex", out});
        QCOMPARE(hex.Out, QByteArray("F0 7E 7F 06 01 F7 \nF0 41 10 42 12 40 00 7F 00 41 F7 \n"
                                     "F0 43 01 02 F7 \n"));
    }
};

QTEST_GUILESS_MAIN(TestCliMidiFiles)
#include "tst_cli_midifiles.moc"
