#include "CliRunner.h"
#include "JackServerReady.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <sys/prctl.h>

// receive --split and identify against a JACK peer of our own that stands for an instrument:
// it sends dumps with pauses between them, or answers the identity request. On a JACK server
// of this test's own, so that identify --all asks no other test's ports.

namespace {

QByteArray SysEx(char maker, int length, int fill)
{
    QByteArray bytes;
    bytes.append(char(0xF0)).append(maker);
    for (int i = 0; i < length; ++i)
        bytes.append(char((fill + i) & 0x7F));
    return bytes.append(char(0xF7));
}

const QByteArray Reply = QByteArray::fromHex("F07E100602411902030001000000F7");

bool WaitForLine(QProcess& process, const QByteArray& line, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QByteArray out;
    while (!deadline.hasExpired() && process.state() == QProcess::Running) {
        process.waitForReadyRead(200);
        out += process.readAllStandardOutput();
        if (out.split('\n').contains(line))
            return true;
    }
    return false;
}

} // namespace

class TestCliLibrarian : public QObject
{
    Q_OBJECT

    QTemporaryDir Dir_;
    QProcess Server_;

    // The peer, started and ready; stopped at the end of the test that started it.
    bool StartPeer(QProcess& peer, const QStringList& args)
    {
        peer.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        peer.start(QStringLiteral(TREVLO_MIDI_PEER_PATH), args);
        return peer.waitForStarted(10000) && WaitForLine(peer, "ready", 30000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(Dir_.isValid());
        const QString name =
            QStringLiteral("trevlo-librarian-%1").arg(QCoreApplication::applicationPid());
        qputenv("JACK_DEFAULT_SERVER", name.toLocal8Bit());
        qputenv("JACK_NO_START_SERVER", "1");
        Server_.setProcessChannelMode(QProcess::MergedChannels);
        Server_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        Server_.start("jackd",
                      {"-n", name, "-r", "-p", "64", "-d", "dummy", "-r", "48000", "-p", "256"});
        QVERIFY(Server_.waitForStarted(10000));
        QVERIFY2(JackServerAnswers(20000), Server_.readAll().constData());
    }

    void cleanupTestCase()
    {
        Server_.terminate();
        if (!Server_.waitForFinished(5000))
            Server_.kill();
    }

    // Three dumps a second apart, split at a gap of 400 ms: three files, each written while
    // the next had not come yet, named from the time and the first message; the note between
    // the messages of the first dump is in none of them.
    void splitWritesEachDumpToAFileOfItsOwn()
    {
        QProcess peer;
        QVERIFY(StartPeer(peer, {"dump-peer", "dumps", "500"}));
        const auto stop = qScopeGuard([&] {
            peer.terminate();
            peer.waitForFinished(5000);
        });
        const QString folder = Dir_.filePath("dumps");
        QVERIFY(QDir().mkpath(folder));

        QProcess receive;
        receive.start(CliPath(), {"receive", "--in", "dump-peer:out", "--split", folder, "--gap",
                                  "400", "--idle", "3000", "--timeout", "60"});
        QVERIFY(receive.waitForStarted(30000));
        // The first file is there, and said, before the last dump was sent.
        QVERIFY(QTest::qWaitFor([&] { return receive.canReadLine(); }, 30000));
        QVERIFY(peer.state() == QProcess::Running);
        QVERIFY(receive.waitForFinished(60000));
        const QByteArray err = receive.readAllStandardError();
        if (MissedPeriodsSaid(receive.exitCode(), err))
            return;
        QVERIFY2(receive.exitCode() == 0, err.constData());
        QVERIFY2(err.isEmpty(), err.constData());

        QStringList lines;
        lines.append(QString::fromLocal8Bit(receive.readLine()).trimmed());
        for (const QByteArray& line : receive.readAllStandardOutput().split('\n'))
            if (!line.isEmpty())
                lines.append(QString::fromLocal8Bit(line));
        QCOMPARE(lines.size(), 3);
        const QRegularExpression named(
            "^" + QRegularExpression::escape(folder) +
            "/\\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d-\\d\\d (Roland|Yamaha|Universal "
            "Non-Real-Time)[^/]*\\.syx$");
        for (const QString& line : lines)
            QVERIFY2(named.match(line).hasMatch(), qPrintable(line));
        QVERIFY(lines[0].contains(" Roland"));
        QVERIFY(lines[1].contains(" Yamaha"));
        QVERIFY(lines[2].contains(" Universal Non-Real-Time identity-reply"));
        QCOMPARE(ReadTestFile(lines[0]), SysEx(0x41, 20, 1) + SysEx(0x41, 30, 2));
        QCOMPARE(ReadTestFile(lines[1]), SysEx(0x43, 3000, 3));
        QCOMPARE(ReadTestFile(lines[2]), Reply);
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 3);
    }

    void identifyListsWhoAnswers()
    {
        QProcess peer;
        QVERIFY(StartPeer(peer, {"synth", "answer"}));
        const auto stop = qScopeGuard([&] {
            peer.terminate();
            peer.waitForFinished(5000);
        });
        const QByteArray line = "out synth:in  in synth:out  device 10  Roland (41)  family 281  "
                                "member 3  version 01 00 00 00\n";

        const TCliResult one = RunCli({"identify", "--out", "synth:in", "--in", "synth:out"});
        if (MissedPeriodsSaid(one.ExitCode, one.Err))
            return;
        QVERIFY2(one.ExitCode == 0, one.Err.constData());
        QCOMPARE(one.Out, line);

        // --all asks every output but our own and the Loopback, listening on every input.
        const TCliResult all = RunCli({"identify", "--all", "--timeout", "0.5"});
        if (MissedPeriodsSaid(all.ExitCode, all.Err))
            return;
        QVERIFY2(all.ExitCode == 0, all.Err.constData());
        QCOMPARE(all.Out, line);

        const TCliResult json =
            RunCli({"identify", "--out", "synth:in", "--in", "synth:out", "--json"});
        if (MissedPeriodsSaid(json.ExitCode, json.Err))
            return;
        QCOMPARE(json.ExitCode, 0);
        QCOMPARE(json.Out, QByteArray("[\n{\"output\":\"synth:in\",\"input\":\"synth:out\","
                                      "\"device\":16,\"manufacturer\":\"41\",\"maker\":\"Roland\","
                                      "\"family\":281,\"member\":3,\"version\":\"01 00 00 "
                                      "00\"}\n]\n"));
    }

    void identifyWithNoAnswerSaysSo()
    {
        // The dump peer answers nothing; nor does the Loopback (it gives the request back).
        QProcess peer;
        QVERIFY(StartPeer(peer, {"mute", "dumps", "100000"}));
        const auto stop = qScopeGuard([&] {
            peer.terminate();
            peer.waitForFinished(5000);
        });
        for (const QStringList& ports : {QStringList{"--out", "mute:in", "--in", "mute:out"},
                                         QStringList{"--out", "Loopback", "--in", "Loopback"}}) {
            const TCliResult result = RunCli(QStringList{"identify", "--timeout", "0.3"} + ports);
            QCOMPARE(result.ExitCode, 1);
            QVERIFY(result.Out.isEmpty());
            QCOMPARE(result.Err,
                     QByteArray("trevlo-cli: No device answered the identity request.\n"));
        }
    }
};

QTEST_GUILESS_MAIN(TestCliLibrarian)
#include "tst_cli_librarian.moc"
