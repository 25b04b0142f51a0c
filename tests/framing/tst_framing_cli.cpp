// What trevlo-cli says it skipped or added, against what reaches the far end: for each row, the
// far end lacks exactly the bytes the warning counts as skipped and has beyond the input
// exactly the F7s it counts as added. The far end is a receiver of our own that keeps every
// event: query's capture of the Loopback, or jack_keep_receiver on a real JACK server (with
// TREVLO_TEST_JACK set).
#include "CliRunner.h"
#include "FarEnd.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>

namespace {

using framing::Bytes;
using framing::HexText;
using framing::Read;
using framing::Reading;

// Hex pairs, lines apart or not.
Bytes HexBytes(const QString& text)
{
    return framing::HexBytes(QString(text).replace('\n', ' '));
}

// The counts of the two warnings the command gives about its input.
std::uint64_t Figure(const QByteArray& err, const char* pattern)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QLatin1String(pattern)).match(QString::fromLocal8Bit(err));
    return m.hasMatch() ? m.captured(1).toULongLong() : 0;
}

const QByteArray Warning = "trevlo-cli: warning: ";

// The lines of err that speak of the input; a server that ran late may add a warning of its
// own, which says nothing about the bytes.
QByteArray InputLines(const QByteArray& err)
{
    QByteArray kept;
    for (const QByteArray& line : err.split('\n')) {
        if (line.isEmpty() ||
            (line.startsWith(Warning) && !line.contains(" skipped (") && !line.contains(" F7 was")))
            continue;
        kept += line + '\n';
    }
    return kept;
}

bool WaitForReady(QProcess& process)
{
    if (!process.waitForStarted(30000))
        return false;
    QByteArray out;
    QDeadlineTimer deadline(60000);
    while (!deadline.hasExpired() && process.state() == QProcess::Running) {
        process.waitForReadyRead(500);
        out += process.readAllStandardOutput();
        if (out.startsWith("ready"))
            return true;
    }
    return false;
}

const QString Marker = QStringLiteral("F2 7F 7F");

} // namespace

class TestFramingCli : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;
    const bool jack_ = qEnvironmentVariableIsSet("TREVLO_TEST_JACK");

    // What reaches the far end of the command with args, and what the command said.
    struct Run
    {
        TCliResult cli;
        Bytes farEnd;
        bool judged = true; // false: the server skipped a period, the bytes say nothing
    };

    Run OverLoopback(const QStringList& source)
    {
        Run run;
        const QString out = dir_.filePath("far.syx");
        QFile::remove(out);
        run.cli = RunCli(QStringList{"query", "--out", "Loopback", "--in", "Loopback", "--idle",
                                     "300", "--timeout", "3", "-o", out} +
                         source);
        QFile file(out);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray got = file.readAll();
            run.farEnd.assign(got.begin(), got.end());
        }
        return run;
    }

    // The row's bytes, then a marker of our own, into the receiver: it stops once the bytes
    // expected and the marker have come, so a byte too many shows as a marker out of place.
    Run OverJack(const QStringList& source, std::size_t expected)
    {
        Run run;
        const QString out = dir_.filePath("kept.syx");
        QFile::remove(out);
        QProcess keeper;
        keeper.start(QStringLiteral(TREVLO_KEEP_RECEIVER_PATH),
                     {"farend", out, QString::number(expected + 3), "60000"});
        if (!WaitForReady(keeper)) {
            run.judged = false;
            qWarning("the receiver did not start: %s", keeper.readAllStandardError().constData());
            return run;
        }
        run.cli = RunCli(QStringList{"send", "--out", "farend:in"} + source);
        const TCliResult marker = RunCli({"send", "--out", "farend:in", "--hex", Marker});
        keeper.waitForFinished(90000);
        const QByteArray said = keeper.readAllStandardOutput();
        if (MissedPeriodsSaid(run.cli.ExitCode, run.cli.Err) ||
            MissedPeriodsSaid(marker.ExitCode, marker.Err) ||
            QRegularExpression(" skipped [1-9]").match(QString::fromLatin1(said)).hasMatch()) {
            qWarning("a period was skipped, bytes not judged: %s", said.constData());
            run.judged = false;
            return run;
        }
        QFile file(out);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray got = file.readAll();
            run.farEnd.assign(got.begin(), got.end());
        }
        const Bytes marked = HexBytes(Marker);
        if (run.farEnd.size() >= marked.size() &&
            std::equal(marked.begin(), marked.end(), run.farEnd.end() - 3))
            run.farEnd.resize(run.farEnd.size() - 3);
        else
            run.farEnd.push_back(0xEE); // no marker last: a difference that shows
        return run;
    }

private slots:
    void warningsTellWhatTheFarEndLacksAndHasBeyond_data()
    {
        QTest::addColumn<bool>("file");       // the input from a file, else --hex text
        QTest::addColumn<QString>("input");   // hex, lines apart for --hex
        QTest::addColumn<QString>("farEnd");  // what arrives, running status written out
        QTest::addColumn<QByteArray>("said"); // what the command says of its input
        QTest::addColumn<int>("status");

        const QByteArray undefined = "trevlo-cli: warning: 1 byte was skipped (1 undefined status "
                                     "byte).\n";
        const QByteArray addedOne =
            "trevlo-cli: warning: an F7 was added to end 1 Sys Ex message that had none.\n";
        const QByteArray nothing = "trevlo-cli: nothing to send\n";
        const auto hex = [](const char* name, const char* input, const char* far,
                            const QByteArray& said, int status = 0) {
            QTest::addRow("%s", name) << false << QString::fromLatin1(input)
                                      << QString::fromLatin1(far) << said << status;
        };
        const auto file = [](const char* name, const char* input, const char* far,
                             const QByteArray& said, int status = 0) {
            QTest::addRow("file: %s", name)
                << true << QString::fromLatin1(input) << QString::fromLatin1(far) << said << status;
        };

        // The twelve streams: four of them lost their F9 or FD on the way without a word.
        hex("F9 inside SysEx", "F0 01 F9 02 F7", "F0 01 02 F7", undefined);
        hex("F9 before SysEx", "F9 F0 01 02 F7", "F0 01 02 F7", undefined);
        hex("FD before a note", "FD 90 3C 7F", "90 3C 7F", undefined);
        hex("F9 between program changes", "C0 05 F9 C0 06", "C0 05 C0 06", undefined);
        hex("SysEx", "F0 01 02 F7", "F0 01 02 F7", "");
        hex("note", "90 3C 7F", "90 3C 7F", "");
        hex("running status on a short line", "C0 05 06", "C0 05 C0 06", "");
        hex("real-time inside SysEx", "F0 01 FA 02 F7", "F0 01 FA 02 F7", "");
        hex("real-time inside a note", "90 3C FB 7F", "FB 90 3C 7F", "");
        hex("note cuts SysEx", "F0 01 02 90 3C 7F", "F0 01 02 F7 90 3C 7F", addedOne);
        hex("SysEx left open", "F0 01 02 03", "F0 01 02 03 F7", addedOne);
        hex("running status, half a message at the end", "90 3C 64 3E", "90 3C 64",
            "trevlo-cli: warning: 1 byte was skipped (1 byte of an unfinished message).\n");

        // More that the old check let through to be dropped on the wire, or sent otherwise.
        hex("F4 inside SysEx", "F0 01 F4 02 F7", "F0 01 F7",
            "trevlo-cli: warning: 3 bytes were skipped (1 data byte with no status byte before, "
            "1 F7 that ended no Sys Ex, 1 undefined status byte).\n" +
                addedOne);
        hex("F4 cancels running status", "90 3C 64 F4 3E 64", "90 3C 64",
            "trevlo-cli: warning: 3 bytes were skipped (2 data bytes with no status byte before, "
            "1 undefined status byte).\n");
        hex("a note cut short by a program change", "90 3C C0 05", "C0 05",
            "trevlo-cli: warning: 2 bytes were skipped (2 bytes of unfinished messages).\n");
        hex("a note over two lines", "90 3C\n64", "90 3C 64", "");
        hex("SysEx of two bytes on a line", "F0 00", "F0 00 F7", addedOne);

        // The rows of the old check's own tests, with the far end now judged.
        hex("F7 without F0", "F7 90 3C 64 F7", "90 3C 64",
            "trevlo-cli: warning: 2 bytes were skipped (2 F7s that ended no Sys Ex).\n");
        hex("data bytes only", "41 10 42 F7", "",
            "trevlo-cli: warning: 4 bytes were skipped (3 data bytes with no status byte before, "
            "1 F7 that ended no Sys Ex).\n" +
                nothing,
            1);
        file("truncated SysEx", "F0 41 10 42", "F0 41 10 42 F7", addedOne);
        file("SysEx cut by a status byte, stray bytes around",
             "41 F0 01 02 90 40 7F F7 C0 05 F0 03", "F0 01 02 F7 90 40 7F C0 05 F0 03 F7",
             "trevlo-cli: warning: 2 bytes were skipped (1 data byte with no status byte before, 1 "
             "F7 that ended no Sys Ex).\n"
             "trevlo-cli: warning: an F7 was added to end 2 Sys Ex messages that had none.\n");
        file("song position takes two", "F2 01 02 03", "F2 01 02",
             "trevlo-cli: warning: 1 byte was skipped (1 data byte with no status byte before).\n");
        file("time code and song select take one", "F1 01 02 F3 04 05", "F1 01 F3 04",
             "trevlo-cli: warning: 2 bytes were skipped (2 data bytes with no status byte "
             "before).\n");
        file("system common ends running status", "90 40 40 F6 40 40", "90 40 40 F6",
             "trevlo-cli: warning: 2 bytes were skipped (2 data bytes with no status byte "
             "before).\n");
        file("a SysEx ends running status", "90 40 40 F0 7E F7 40 40", "90 40 40 F0 7E F7",
             "trevlo-cli: warning: 2 bytes were skipped (2 data bytes with no status byte "
             "before).\n");
        file("running status", "90 3C 64 3E 64", "90 3C 64 90 3E 64", "");
        file("a lone program change", "F0 01 F7 C0", "F0 01 F7",
             "trevlo-cli: warning: 1 byte was skipped (1 byte of an unfinished message).\n");
    }

    void warningsTellWhatTheFarEndLacksAndHasBeyond()
    {
        QFETCH(bool, file);
        QFETCH(QString, input);
        QFETCH(QString, farEnd);
        QFETCH(QByteArray, said);
        QFETCH(int, status);
        const Bytes bytes = HexBytes(input);
        QStringList source;
        if (file) {
            QFile f(dir_.filePath("input.syx"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
            source << f.fileName();
        } else {
            source << "--hex" << input;
        }
        const Bytes expected = HexBytes(farEnd);
        const Run run = jack_ ? OverJack(source, expected.size()) : OverLoopback(source);
        if (!run.judged)
            return;
        QCOMPARE(InputLines(run.cli.Err), said);
        QCOMPARE(run.cli.ExitCode, status);

        // Where the far end may differ from the row: a real-time byte passed before the
        // message it stood in, which every receiver reads alike.
        const Reading got = Read(run.farEnd);
        const Reading want = Read(expected);
        QCOMPARE(HexText(got.rest), HexText(want.rest));
        QCOMPARE(HexText(got.realTime), HexText(want.realTime));

        // The closest alignment may pair an F7 the command added with one of the input's that
        // it skipped (F0 01 F4 02 F7 arrives as F0 01 F7): such pairs aside, the figures are
        // the far end's.
        const framing::Difference d = framing::Compare(bytes, run.farEnd);
        const std::uint64_t skipped =
            Figure(run.cli.Err, "warning: ([0-9]+) bytes? w[a-z]+ skipped");
        const std::uint64_t added =
            Figure(run.cli.Err, "warning: an F7 was added to end ([0-9]+) ");
        QCOMPARE(d.beyondF7, d.beyond);
        QVERIFY2(skipped >= d.lacks && added >= d.beyond, qPrintable(HexText(run.farEnd)));
        const std::uint64_t paired = skipped - d.lacks;
        QCOMPARE(added - d.beyond, paired);
        QVERIFY(paired <= static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), 0xF7)));
    }
};

QTEST_GUILESS_MAIN(TestFramingCli)
#include "tst_framing_cli.moc"
