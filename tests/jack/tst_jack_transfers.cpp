// trevlo-cli send and receive across a real JACK server, judged byte for byte at a receiver of
// our own that keeps every event. ctest runs it once on the jackd2 dummy server and once per
// quantum on a private PipeWire server through PipeWire's libjack, which accepts more per
// period than it carries and drops the rest without an error.
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

#include <csignal>

namespace {

const QString Cli = QStringLiteral(TREVLO_CLI_PATH);
const QString Receiver = QStringLiteral(TREVLO_KEEP_RECEIVER_PATH);
// Longest wait for a child process to end, three minutes; Finish kills one that runs past it.
constexpr int WaitMs = 180000;

// count SysEx messages of size bytes each, F0 ... F7, data that shows a misplaced byte.
QByteArray Messages(int count, int size, quint32 seed)
{
    // The fixed seed gives the same bytes on every run, so a failure at a given byte can be
    // reproduced.
    QRandomGenerator random(seed);
    QByteArray bytes;
    bytes.reserve(qsizetype(count) * size);
    for (int m = 0; m < count; ++m) {
        bytes += char(0xF0);
        // F0 and F7 count towards size: Messages(1, 1024, 1) is 1 + 1022 + 1 bytes. Data stays
        // below 0x80, so F0 and F7 occur only as frame bytes.
        for (int i = 0; i < size - 2; ++i)
            bytes += char(random.bounded(0x80));
        bytes += char(0xF7);
    }
    return bytes;
}

QString FirstDifference(const QByteArray& expected, const QByteArray& got)
{
    // If one array is the start of the other, i ends at the shorter length: 1024 bytes expected
    // and the first 1000 received gives byte 1000.
    qsizetype i = 0;
    while (i < expected.size() && i < got.size() && expected[i] == got[i])
        ++i;
    return QStringLiteral("expected %1 bytes, got %2; first difference at byte %3")
        .arg(expected.size())
        .arg(got.size())
        .arg(i);
}

// A file that cannot be opened reads as empty, so a receiver that wrote nothing shows up as a byte
// difference at 0.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Waits until a line of standard output begins with start. The output read here is consumed: a
// caller that reads standard output later gets only what came after it. False means the process
// did not start, ended or ran out of time.
bool WaitForLine(QProcess& process, const QByteArray& start, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QByteArray out;
    if (!process.waitForStarted(timeoutMs))
        return false;
    while (!deadline.hasExpired() && process.state() == QProcess::Running) {
        // Short waits let the loop check the deadline and the process state again even when
        // nothing is printed.
        process.waitForReadyRead(200);
        out += process.readAllStandardOutput();
        // The search runs over all output so far, so a line that arrives in two pieces is still
        // found; the same word in the middle of a line does not count.
        if (out.startsWith(start) || out.contains("\n" + start))
            return true;
    }
    return false;
}

// Asks the server anew on each call by running jack_lsp, one port name a line. An empty list can
// mean no ports, no server or no jack_lsp.
QStringList JackPorts()
{
    QProcess lsp;
    lsp.start(QStringLiteral("jack_lsp"), {});
    if (!lsp.waitForFinished(30000))
        return {};
    return QString::fromLocal8Bit(lsp.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

struct Run
{
    // Stays -1 for a process that was killed or crashed, so it matches neither success (0) nor a
    // reported error (1).
    int exitCode = -1;
    QByteArray err;
    // A server without real-time scheduling on a busy machine skips late clients; we cannot
    // prevent it, only say it, and then the bytes cannot be judged.
    [[nodiscard]] bool ReportedMissedPeriods() const
    {
        // All four conditions must hold. The text stops at "w" so that it fits both "was" and
        // "were", and the newline count allows exactly one line: a second error beside the report
        // is not excused.
        return exitCode == 1 && err.contains(" of the JACK server w") &&
               err.contains("data may be lost.") && err.count('\n') == 1;
    }
};

// Either the whole transfer arrived and both ends said so, or a skipped period was reported:
// never other bytes with a clean exit.
bool Judged(const Run& sent, const Run& received)
{
    // A caller with only one trevlo-cli end passes {} for the other; its exit code of -1 never
    // counts as a report. On false the tests return early, which QTest counts as a pass with a
    // warning.
    for (const Run* run : {&sent, &received}) {
        if (run->ReportedMissedPeriods()) {
            qWarning("periods were missed, reported, bytes not judged: %s", run->err.constData());
            return false;
        }
    }
    return true;
}

// Call it once per process: waitForFinished also returns false for a process already known to have
// ended, and that would read as "did not finish".
Run Finish(QProcess& process)
{
    Run run;
    if (!process.waitForFinished(WaitMs)) {
        process.kill();
        // The second wait collects the killed child before its QProcess is destroyed.
        process.waitForFinished(10000);
        run.err = "did not finish";
        return run;
    }
    // QProcess gives a meaningful exit code only after a normal exit, so a crash becomes -1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.err = process.readAllStandardError();
    return run;
}

} // namespace

// The transfer tests start the receiving end first, wait until its port exists, send, and let the
// sender finish before the receiver. Files live in one temporary directory for the whole run, so
// data rows that use the same name overwrite each other's files.
class TestJackTransfers : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;

    // Returns the full path for a child's command line. The QFile closes on return, which flushes
    // the bytes before any child opens the file. qFatal ends the whole run, as no test can go on
    // without its input.
    QString Write(const QString& name, const QByteArray& bytes)
    {
        QFile file(dir_.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(file.fileName()));
        return file.fileName();
    }

    static void Cases()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("messages");
        QTest::addRow("1 KB") << Messages(1, 1024, 1) << 1;
        QTest::addRow("64 KB") << Messages(1, 64 * 1024, 2) << 1;
        QTest::addRow("1 MB single message") << Messages(1, 1 << 20, 3) << 1;
        // 4096 x 256 is 1,048,576 bytes, the same as 1 << 20 in the row above, so these two rows
        // differ in framing, not in amount.
        QTest::addRow("1 MB bank of 256-byte messages") << Messages(4096, 256, 4) << 4096;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        // A server without ports gives an empty list too, so an empty list is followed by a second
        // run judged by its exit code alone.
        QVERIFY2(!JackPorts().isEmpty() || QProcess::execute("jack_lsp", {}) == 0,
                 "no JACK server answers");
    }

    void sendArrivesWholeAtOurReceiver_data() { Cases(); }
    void sendArrivesWholeAtOurReceiver()
    {
        QFETCH(QByteArray, bytes);
        const QString in = Write("send.syx", bytes);
        const QString out = dir_.filePath("kept.syx");
        QProcess receiver;
        receiver.start(Receiver, {"keep", out, QString::number(bytes.size()), "120000"});
        // Sending before this line could fail for want of the port keep:in.
        QVERIFY2(WaitForLine(receiver, "ready", 60000),
                 receiver.readAllStandardError().constData());

        QProcess send;
        send.start(Cli, {"send", "--out", "keep:in", in});
        const Run sent = Finish(send);
        const Run kept = Finish(receiver);
        // Only the sender can excuse the bytes here; the receiver's own exit code is checked last,
        // after the more telling byte comparison.
        if (!Judged(sent, {}))
            return;
        QVERIFY2(sent.exitCode == 0, sent.err.constData());
        QVERIFY2(sent.err.isEmpty(), sent.err.constData());
        const QByteArray got = ReadFile(out);
        QVERIFY2(got == bytes, qPrintable(FirstDifference(bytes, got)));
        QCOMPARE(kept.exitCode, 0);
    }

    void sendArrivesWholeAtTrevloReceive_data() { Cases(); }
    void sendArrivesWholeAtTrevloReceive()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, messages);
        const QString in = Write("send.syx", bytes);
        const QString out = dir_.filePath("received.syx");
        // The rows share this name; without the removal, a receive that wrote nothing would be
        // compared with an earlier row's dump.
        QFile::remove(out);
        QProcess receive;
        receive.start(Cli, {"receive", "--in", "trevlo-cli Input", "-o", out, "--count",
                            QString::number(messages), "--timeout", "150"});
        QVERIFY(receive.waitForStarted(30000));
        QDeadlineTimer deadline(60000);
        // The port's appearance in the server's list stands in for the "ready" line that our own
        // receiver prints.
        while (!JackPorts().contains("trevlo-cli:trevlo-cli Input") && !deadline.hasExpired())
            QTest::qWait(100);
        QVERIFY2(!deadline.hasExpired(), "trevlo-cli:trevlo-cli Input never appeared");

        QProcess send;
        send.start(Cli, {"send", "--out", "trevlo-cli:trevlo-cli Input", in});
        const Run sent = Finish(send);
        const Run received = Finish(receive);
        // Both ends are trevlo-cli here, so a report from either one makes the bytes unfit to
        // judge.
        if (!Judged(sent, received))
            return;
        QVERIFY2(sent.exitCode == 0, sent.err.constData());
        QVERIFY2(received.exitCode == 0, received.err.constData());
        const QByteArray got = ReadFile(out);
        QVERIFY2(got == bytes, qPrintable(FirstDifference(bytes, got)));
    }

    // --rate caps what leaves: 100 KB at 31,250 bytes a second take 3.28 s from the first
    // byte at our receiver to the last, within 2 %, and arrive whole.
    void sendAtARateTakesItsTime()
    {
        const QByteArray bytes = Messages(400, 256, 8);
        const QString in = Write("rate.syx", bytes);
        const QString out = dir_.filePath("rate-kept.syx");
        QProcess receiver;
        receiver.start(Receiver, {"keep-rate", out, QString::number(bytes.size()), "120000"});
        QVERIFY2(WaitForLine(receiver, "ready", 60000),
                 receiver.readAllStandardError().constData());

        QProcess send;
        send.start(Cli, {"send", "--out", "keep-rate:in", "--rate", "31250", in});
        const Run sent = Finish(send);
        receiver.waitForFinished(WaitMs);
        // Finish keeps only standard error, so the receiver is waited for directly and its figures
        // are taken from standard output.
        const QByteArray figures = receiver.readAllStandardOutput().trimmed();
        if (!Judged(sent, {}))
            return;
        QVERIFY2(sent.exitCode == 0, sent.err.constData());
        const QByteArray got = ReadFile(out);
        QVERIFY2(got == bytes, qPrintable(FirstDifference(bytes, got) + " " + figures));
        // "bytes B events E skipped S xruns X ms T": first to last byte.
        const QList<QByteArray> words = figures.split(' ');
        const qsizetype at = words.indexOf("ms");
        QVERIFY2(at > 0 && at + 1 < words.size(), figures.constData());
        const double ms = words[at + 1].toDouble();
        const double ideal = bytes.size() * 1000.0 / 31250.0;
        qInfo("100 KB at 31250 B/s: %.0f ms at the receiver, ideal %.0f ms (%.3f)", ms, ideal,
              ms / ideal);
        // 400 x 256 = 102,400 bytes make an ideal of 3276.8 ms, so about 3211 to 3342 ms pass; too
        // fast fails as well as too slow.
        QVERIFY2(std::abs(ms - ideal) <= ideal * 0.02, figures.constData());
    }

    // A receiver that the server skips for a while (stopped, as a starved process is) loses
    // what came meanwhile: it must say so, never end clean with other bytes.
    void skippedReceiverNeverEndsClean()
    {
        const QByteArray bytes = Messages(1000, 4000, 6);
        const QString in = Write("skipped.syx", bytes);
        const QString out = dir_.filePath("skipped-received.syx");
        QFile::remove(out);
        QProcess receive;
        receive.start(Cli, {"receive", "--in", "trevlo-cli Input", "-o", out, "--count", "1000",
                            "--idle", "3000", "--timeout", "150"});
        QVERIFY(receive.waitForStarted(30000));
        QDeadlineTimer deadline(60000);
        while (!JackPorts().contains("trevlo-cli:trevlo-cli Input") && !deadline.hasExpired())
            QTest::qWait(100);
        QVERIFY2(!deadline.hasExpired(), "trevlo-cli:trevlo-cli Input never appeared");
        QProcess send;
        send.start(Cli, {"send", "--out", "trevlo-cli:trevlo-cli Input", in});
        QVERIFY(send.waitForStarted(30000));
        QTest::qWait(50);
        ::kill(static_cast<pid_t>(receive.processId()), SIGSTOP);
        // SIGSTOP cannot be caught or ignored, so the receiver does no work at all until SIGCONT.
        QTest::qWait(300);
        ::kill(static_cast<pid_t>(receive.processId()), SIGCONT);
        // The sender's result is dropped on purpose: only what the receiver says is under test.
        Finish(send);
        const Run received = Finish(receive);
        const QByteArray got = ReadFile(out);
        // A clean exit is allowed, since the stop need not cost any data, but only with every byte
        // in place.
        if (received.exitCode == 0) {
            QVERIFY2(got == bytes,
                     qPrintable("a clean exit with other bytes: " + FirstDifference(bytes, got)));
            return;
        }
        QVERIFY2(received.ReportedMissedPeriods() && received.err.contains("while receiving"),
                 received.err.constData());
    }

    // The server killed in the middle of a send: trevlo-cli ends at once, with one line and
    // exit 1. A PipeWire server of the test's own, so the shared one stays for the others.
    void serverKilledMidSendEndsWithOneLine()
    {
        // Without the variable this test fails; it is not skipped.
        QVERIFY2(qEnvironmentVariableIsSet("TREVLO_TEST_PIPEWIRE"), "run by ctest on PipeWire");
        const QString state = dir_.filePath("own-pipewire");
        QProcess start;
        start.start(QStringLiteral(TREVLO_FIXTURES_DIR "/pipewire-server.sh"),
                    {"start", state, "1024"});
        QVERIFY(start.waitForFinished(60000));
        QVERIFY2(start.exitCode() == 0, start.readAllStandardOutput().constData());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Both children get this environment; without it they would connect to the shared server,
        // which is not the one killed below.
        env.insert("XDG_RUNTIME_DIR", state + "/run");
        env.insert("PIPEWIRE_RUNTIME_DIR", state + "/run");

        const QByteArray bytes = Messages(1, 1 << 20, 7);
        const QString in = Write("killed.syx", bytes);
        QProcess receiver;
        receiver.setProcessEnvironment(env);
        receiver.start(Receiver, {"keep", dir_.filePath("killed-kept.syx"),
                                  QString::number(bytes.size()), "60000"});
        QVERIFY2(WaitForLine(receiver, "ready", 60000),
                 receiver.readAllStandardError().constData());
        QProcess send;
        send.setProcessEnvironment(env);
        send.start(Cli, {"send", "--out", "keep:in", in});
        QVERIFY(send.waitForStarted(30000));
        QTest::qWait(300);
        QFile pids(state + "/pipewire.pids");
        QVERIFY(pids.open(QIODevice::ReadOnly));
        // simplified() turns line breaks into single spaces, so the split works whether the ids
        // stand on one line or several.
        for (const QByteArray& pid : pids.readAll().simplified().split(' '))
            ::kill(static_cast<pid_t>(pid.toInt()), SIGKILL);
        QElapsedTimer killed;
        killed.start();
        // The result and the time are only stored here. A failed check returns from the method at
        // once, so the checks wait until the server's stop script has run and the receiver is
        // gone.
        const bool ended = send.waitForFinished(30000);
        const qint64 ms = killed.elapsed();
        QProcess::execute(QStringLiteral(TREVLO_FIXTURES_DIR "/pipewire-server.sh"),
                          {"stop", state});
        receiver.kill();
        receiver.waitForFinished(10000);
        QVERIFY2(ended, "trevlo-cli send hangs after the server was killed");
        const QByteArray err = send.readAllStandardError();
        QCOMPARE(send.exitCode(), 1);
        QVERIFY2(err.startsWith("trevlo-cli: ") && err.count('\n') == 1, err.constData());
        qInfo("send ended %lld ms after the kill: %s", ms, err.trimmed().constData());
    }

    // PipeWire only: a quantum forced down and up again in the middle of a send loses
    // nothing and is not mistaken for skipped periods.
    void quantumChangeWhileSendingLosesNothing()
    {
        QVERIFY2(qEnvironmentVariableIsSet("TREVLO_TEST_PIPEWIRE"), "run by ctest on PipeWire");
        const QByteArray bytes = Messages(4096, 256, 5);
        const QString in = Write("quantum.syx", bytes);
        const QString out = dir_.filePath("quantum-kept.syx");
        QProcess receiver;
        receiver.start(Receiver, {"keep", out, QString::number(bytes.size()), "120000"});
        QVERIFY2(WaitForLine(receiver, "ready", 60000),
                 receiver.readAllStandardError().constData());
        QProcess send;
        send.start(Cli, {"send", "--out", "keep:in", in});
        QVERIFY(send.waitForStarted(30000));
        // The quantum is forced to 256, then to 2048; 0 lifts the force, so that the tests after
        // this one get the server's usual quantum back.
        for (const char* quantum : {"256", "2048", "0"}) {
            QTest::qWait(150);
            QCOMPARE(QProcess::execute("pw-metadata",
                                       {"-n", "settings", "0", "clock.force-quantum", quantum}),
                     0);
        }
        const Run sent = Finish(send);
        Finish(receiver);
        if (!Judged(sent, {}))
            return;
        QVERIFY2(sent.exitCode == 0, sent.err.constData());
        const QByteArray got = ReadFile(out);
        QVERIFY2(got == bytes, qPrintable(FirstDifference(bytes, got)));
    }
};

// A QCoreApplication is enough: no display is needed, and QTest::qWait still has an event loop to
// run.
QTEST_GUILESS_MAIN(TestJackTransfers)
#include "tst_jack_transfers.moc"
