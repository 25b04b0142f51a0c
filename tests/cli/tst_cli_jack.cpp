// trevlo-cli over a real JACK server, with python3-mido or a receiver of our own that keeps
// every event as the program at the other end; beside a client that overruns its period on
// purpose, and with peers that quit or are killed in the middle.

#include "CliRunner.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

const QString Python = QStringLiteral("/usr/bin/python3");

QString Script(const char* name)
{
    return QStringLiteral(TREVLO_CLI_TEST_DIR "/") + QLatin1String(name);
}

// The JACK ports that exist now.
QStringList JackPorts()
{
    QProcess lsp;
    lsp.start(QStringLiteral("jack_lsp"), {});
    if (!lsp.waitForFinished(30000))
        return {};
    return QString::fromLocal8Bit(lsp.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

bool WaitForJackPort(const QString& port, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (JackPorts().contains(port))
            return true;
        QTest::qWait(100);
    }
    return false;
}

bool WaitForLine(QProcess& process, const QByteArray& line, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QByteArray out;
    if (!process.waitForStarted(timeoutMs))
        return false;
    while (!deadline.hasExpired() && process.state() == QProcess::Running) {
        process.waitForReadyRead(500);
        out += process.readAllStandardOutput();
        // "ready", or "ready" followed by what is ready ("ready keeper:in").
        for (const QByteArray& said : out.split('\n'))
            if (said == line || said.startsWith(line + ' '))
                return true;
    }
    return false;
}

// The receiver of our own ends with "bytes B events E skipped S ...": S periods the server
// skipped it for, which lose its events and say nothing about the sender.
bool ReceiverWasSkipped(const QByteArray& said)
{
    const QRegularExpressionMatch skipped =
        QRegularExpression(" skipped ([0-9]+) ").match(QString::fromLatin1(said));
    if (!skipped.hasMatch() || skipped.captured(1).toInt() == 0)
        return false;
    qWarning("the server skipped the receiver, bytes not judged: %s", said.constData());
    return true;
}

// count SysEx messages of size bytes each.
QByteArray Messages(int count, int size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes;
    bytes.reserve(qsizetype(count) * size);
    for (int m = 0; m < count; ++m) {
        bytes += char(0xF0);
        for (int i = 0; i < size - 2; ++i)
            bytes += char(random.bounded(0x80));
        bytes += char(0xF7);
    }
    return bytes;
}

// Another JACK client in a process of its own: one that overruns its period once every
// everyMs by sleepMs (as a busy desktop's programs do), or with sleepMs 0 an idle peer with a
// port each way (name:in, name:out) to send to, receive from, and kill.
class TOtherClient
{
public:
    TOtherClient(const QString& name, int sleepMs, int everyMs)
    {
        process_.start(QStringLiteral(TREVLO_OVERRUN_CLIENT_PATH),
                       {name, QString::number(sleepMs), QString::number(everyMs)});
    }
    ~TOtherClient() { End(SIGTERM); }
    TOtherClient(const TOtherClient&) = delete;
    TOtherClient& operator=(const TOtherClient&) = delete;

    bool Ready() { return process_.waitForStarted(30000) && WaitForLine(process_, "ready", 60000); }
    void End(int signal)
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(process_.processId()), signal);
        process_.waitForFinished(30000);
    }

private:
    QProcess process_;
};

// "Interrupted: N of M bytes were sent." and the like: N, or -1 when the line has none.
qint64 SentFigure(const QByteArray& err)
{
    const QRegularExpressionMatch m = QRegularExpression(" ([0-9]+) of [0-9]+ bytes were sent\\.")
                                          .match(QString::fromLatin1(err));
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

// What trevlo-cli may say on a transfer that went through beside an overrunning client: at
// most one warning that the server ran late because of another program, nothing else.
bool OnlyALateWarning(const QByteArray& err)
{
    return err.isEmpty() ||
           (err.count('\n') == 1 && err.startsWith("trevlo-cli: The JACK server ran late ") &&
            err.contains("held up by another program") && err.contains(" whole."));
}

} // namespace

class TestCliJack : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir Dir_;

    QString WriteFile(const QString& name, const QByteArray& bytes) const
    {
        return WriteTestFile(Dir_, name, bytes);
    }
    static QByteArray ReadFile(const QString& path) { return ReadTestFile(path); }

private slots:
    void initTestCase()
    {
        QVERIFY(Dir_.isValid());
        QVERIFY2(qEnvironmentVariableIsSet("TREVLO_TEST_JACK"),
                 "run by ctest with the jack or a pipewire fixture");
        // A PipeWire server without a sound card has no ports of its own to list.
        QProcess lsp;
        lsp.start(QStringLiteral("jack_lsp"), {});
        QVERIFY2(lsp.waitForFinished(30000) && lsp.exitCode() == 0, "no JACK server answers");
    }

    // Our own input port is listed while a server runs, next to the Loopback.
    void listShowsTheJackPorts()
    {
        const TCliResult list = RunCli({"list"});
        QCOMPARE(list.ExitCode, 0);
        const QList<QByteArray> lines = list.Out.split('\n');
        QVERIFY2(lines.contains("in  0  Loopback"), list.Out.constData());
        bool own = false;
        for (const QByteArray& line : lines)
            own = own || (line.startsWith("in  ") && line.endsWith("  trevlo-cli Input"));
        QVERIFY2(own, list.Out.constData());
    }

    // Our own ports go by one name, and the name they had over JACK before still finds them
    // for a while, with a warning that gives the new one; the JACK path is no device name.
    void ownPortsAreFoundByTheirNameAndTheFormerOne_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("said");
        QTest::addColumn<bool>("warned");
        QTest::newRow("send to our output")
            << QStringList{"send", "--out", "trevlo-cli Output"} << 0 << QString() << false;
        QTest::newRow("send, former name")
            << QStringList{"send", "--out", "Trevlo Output"} << 0
            << "trevlo-cli: warning: \"Trevlo Output\" is now called \"trevlo-cli Output\"; the "
               "old name will not be found in the next release."
            << true;
        QTest::newRow("receive, former name in other case")
            << QStringList{"receive", "--in", "trevlo input", "--timeout", "0.2"} << 1
            << "\"trevlo input\" is now called \"trevlo-cli Input\"" << true;
        QTest::newRow("the former JACK path")
            << QStringList{"send", "--out", "trevlo-cli:midi_out"} << 1
            << "There is no MIDI output port named \"trevlo-cli:midi_out\"" << false;
    }
    void ownPortsAreFoundByTheirNameAndTheFormerOne()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, said);
        QFETCH(bool, warned);
        if (args.front() == "send")
            args << WriteFile("note.syx", QByteArray::fromHex("F07D0102F7"));
        else
            args << "-o" << Dir_.filePath("none.syx");
        const TCliResult run = RunCli(args);
        QVERIFY2(run.ExitCode == status, run.Err.constData());
        QVERIFY2(run.Err.contains(said.toUtf8()), run.Err.constData());
        QCOMPARE(run.Err.contains("is now called"), warned);
    }

    // mido sends a 20,000-byte SysEx into trevlo-cli's JACK input; receive writes it byte for
    // byte, then stops after the one message asked for.
    void receiveWritesWhatMidoSent()
    {
        QRandomGenerator random(20000);
        QByteArray sysex(1, char(0xF0));
        for (int i = 0; i < 19998; ++i)
            sysex += char(random.bounded(0x80));
        sysex += char(0xF7);
        const QString in = WriteFile("sent-by-mido.syx", sysex);
        const QString out = Dir_.filePath("received.syx");

        QProcess receive;
        receive.start(CliPath(), {"receive", "--in", "trevlo-cli Input", "-o", out, "--count", "1",
                                  "--timeout", "120"});
        QVERIFY(receive.waitForStarted(30000));
        QVERIFY2(WaitForJackPort("trevlo-cli:trevlo-cli Input", 60000),
                 "trevlo-cli:trevlo-cli Input never appeared");

        QProcess mido;
        mido.start(Python, {Script("mido_sysex_send.py"), "trevlo-cli:trevlo-cli Input", in});
        QVERIFY(mido.waitForFinished(120000));
        QVERIFY2(mido.exitCode() == 0, mido.readAllStandardError().constData());

        QVERIFY(receive.waitForFinished(120000));
        const QByteArray err = receive.readAllStandardError();
        if (MissedPeriodsSaid(receive.exitCode(), err))
            return;
        QVERIFY2(receive.exitCode() == 0, err.constData());
        const QByteArray got = ReadFile(out);
        QVERIFY2(got == sysex, qPrintable(FirstDifference(sysex, got)));
    }

    // send of a 1 MB file of SysEx messages reaches another program's input port byte for
    // byte. The program is a receiver of our own that keeps every event (mido drops events in
    // bursts on a busy machine, which would say nothing about the sender).
    void sendReachesAnotherProgramByteForByte()
    {
        const QByteArray bytes = RandomSysExFile(1 << 20, 1, 30000);
        const QString in = WriteFile("for-keeper.syx", bytes);
        const QString out = Dir_.filePath("keeper-got.syx");

        QProcess keeper;
        keeper.start(QStringLiteral(TREVLO_KEEP_RECEIVER_PATH),
                     {"keeper", out, QString::number(bytes.size()), "120000"});
        QVERIFY(keeper.waitForStarted(30000));
        QVERIFY2(WaitForLine(keeper, "ready", 60000), keeper.readAllStandardError().constData());

        const TCliResult send = RunCli({"send", "--out", "keeper:in", "--delay", "10", in});
        QVERIFY(keeper.waitForFinished(180000));
        if (MissedPeriodsSaid(send.ExitCode, send.Err))
            return;
        QVERIFY2(send.ExitCode == 0, send.Err.constData());
        QVERIFY2(send.Err.isEmpty(), send.Err.constData()); // no progress line into a pipe
        const QByteArray got = ReadFile(out);
        const QByteArray kept = keeper.readAllStandardOutput();
        if (got != bytes && ReceiverWasSkipped(kept))
            return;
        QVERIFY2(got == bytes,
                 qPrintable(FirstDifference(bytes, got) + " " + QString::fromLocal8Bit(kept)));
        QCOMPARE(keeper.exitCode(), 0);
    }

    // Short messages are never reported sent, and closing the port drops what the driver
    // still queues: send must not close before the last of a long run of them has left.
    // 3,000 note-ons take the JACK output well over a third of a second.
    void sendLetsEveryShortMessageLeaveBeforeItCloses()
    {
        QByteArray hex;
        QByteArray bytes;
        for (int i = 0; i < 3000; ++i) {
            const char note[] = {char(0x90 | (i % 16)), char(i % 128), char(1 + i % 127)};
            bytes.append(note, 3);
            hex += QByteArray(note, 3).toHex(' ') + '\n';
        }
        const QString out = Dir_.filePath("kept-notes.bin");

        QProcess keeper;
        keeper.start(QStringLiteral(TREVLO_KEEP_RECEIVER_PATH),
                     {"notes", out, QString::number(bytes.size()), "60000"});
        QVERIFY(keeper.waitForStarted(30000));
        const auto stop = qScopeGuard([&] {
            keeper.kill();
            keeper.waitForFinished(10000);
        });
        QVERIFY2(WaitForLine(keeper, "ready", 60000), keeper.readAllStandardError().constData());

        const TCliResult send =
            RunCli({"send", "--out", "notes:in", "--hex", QString::fromLatin1(hex)});
        if (MissedPeriodsSaid(send.ExitCode, send.Err))
            return;
        QVERIFY2(send.ExitCode == 0, send.Err.constData());

        QVERIFY(keeper.waitForFinished(120000));
        const QByteArray got = ReadFile(out);
        const QByteArray kept = keeper.readAllStandardOutput();
        if (got != bytes && ReceiverWasSkipped(kept))
            return;
        QVERIFY2(got == bytes,
                 qPrintable(FirstDifference(bytes, got) + " " + QString::fromLocal8Bit(kept)));
        QCOMPARE(keeper.exitCode(), 0);
    }

    // A client that overruns its period once a second ends no transfer: send (paced, as for
    // DIN, and flat out), receive and query go on to the end, the bytes arrive whole at our
    // receiver, status 0, and at most a warning says the server ran late.
    void transfersBesideAnOverrunningClientComplete_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("pacing");
        QTest::addRow("send at 31250 B/s") << "send" << QStringList{"--rate", "31250"};
        QTest::addRow("send unpaced") << "send" << QStringList{};
        QTest::addRow("send into trevlo-cli receive")
            << "receive" << QStringList{"--rate", "31250"};
        QTest::addRow("query") << "query" << QStringList{"--rate", "31250"};
    }
    void transfersBesideAnOverrunningClientComplete()
    {
        QFETCH(QString, command);
        QFETCH(QStringList, pacing);
        TOtherClient late("overrunner", 30, 1000);
        QVERIFY(late.Ready());
        const QByteArray bytes = Messages(16, 4112, 30);
        const QString in = WriteFile("beside-overrun.syx", bytes);
        const QString kept = Dir_.filePath("beside-overrun-kept.syx");
        const QString captured = Dir_.filePath("beside-overrun-captured.syx");
        QFile::remove(kept);
        QFile::remove(captured);

        // send and query send to our receiver; receive and query capture what a second
        // trevlo-cli sends them.
        QProcess keeper;
        if (command != "receive") {
            keeper.start(QStringLiteral(TREVLO_KEEP_RECEIVER_PATH),
                         {"keep-late", kept, QString::number(bytes.size()), "120000"});
            QVERIFY2(WaitForLine(keeper, "ready", 60000),
                     keeper.readAllStandardError().constData());
        }
        QProcess capture;
        if (command != "send") {
            QStringList args{command,   "--in", "trevlo-cli Input", "-o", captured,
                             "--count", "16",   "--timeout",        "120"};
            if (command == "query")
                args += QStringList{"--out", "keep-late:in"} + pacing + QStringList{in};
            capture.start(CliPath(), args);
            QVERIFY(capture.waitForStarted(30000));
            QVERIFY2(WaitForJackPort("trevlo-cli:trevlo-cli Input", 60000),
                     "trevlo-cli:trevlo-cli Input never appeared");
        }
        const QString to = command == "send" ? "keep-late:in" : "trevlo-cli:trevlo-cli Input";
        const TCliResult send = RunCli(QStringList{"send", "--out", to} + pacing + QStringList{in});
        QVERIFY2(send.ExitCode == 0 && OnlyALateWarning(send.Err), send.Err.constData());
        if (command != "send") {
            QVERIFY(capture.waitForFinished(180000));
            const QByteArray err = capture.readAllStandardError();
            QVERIFY2(capture.exitCode() == 0 && OnlyALateWarning(err), err.constData());
            const QByteArray got = ReadFile(captured);
            QVERIFY2(got == bytes, qPrintable(FirstDifference(bytes, got)));
        }
        if (command != "receive") {
            QVERIFY(keeper.waitForFinished(120000));
            const QByteArray figures = keeper.readAllStandardOutput();
            const QByteArray got = ReadFile(kept);
            QVERIFY2(got == bytes, qPrintable(FirstDifference(bytes, got) + " " +
                                              QString::fromLocal8Bit(figures)));
        }
    }

    // Ctrl-C in the middle of a send: "Interrupted: N of M bytes were sent." where N is what
    // our receiver holds, to within the message that was on its way, with a pause after each
    // message, with a rate cap, and with a client beside it that overruns its period.
    void interruptedSendTellsWhatTheReceiverHolds_data()
    {
        QTest::addColumn<QStringList>("pacing");
        QTest::addColumn<bool>("overrun");
        QTest::addRow("--rate") << QStringList{"--rate", "20000"} << false;
        QTest::addRow("--delay") << QStringList{"--delay", "300"} << false;
        QTest::addRow("--rate beside an overrun") << QStringList{"--rate", "20000"} << true;
    }
    void interruptedSendTellsWhatTheReceiverHolds()
    {
        QFETCH(QStringList, pacing);
        QFETCH(bool, overrun);
        std::unique_ptr<TOtherClient> late;
        if (overrun) {
            late = std::make_unique<TOtherClient>("overrunner", 30, 1000);
            QVERIFY(late->Ready());
        }
        constexpr int Size = 4000;
        const QByteArray bytes = Messages(50, Size, 40);
        const QString in = WriteFile("interrupted.syx", bytes);
        const QString out = Dir_.filePath("interrupted-got.syx");
        QProcess keeper;
        keeper.start(QStringLiteral(TREVLO_KEEP_RECEIVER_PATH),
                     {"keep-int", out, QString::number(bytes.size()), "120000"});
        QVERIFY2(WaitForLine(keeper, "ready", 60000), keeper.readAllStandardError().constData());
        QProcess send;
        send.start(CliPath(),
                   QStringList{"send", "--out", "keep-int:in"} + pacing + QStringList{in});
        QVERIFY(send.waitForStarted(30000));
        QTest::qWait(2500);
        ::kill(static_cast<pid_t>(send.processId()), SIGINT);
        QVERIFY(send.waitForFinished(60000));
        const QByteArray err = send.readAllStandardError();
        QVERIFY(keeper.waitForFinished(120000));
        const QByteArray got = ReadFile(out);
        QCOMPARE(send.exitCode(), 130);
        QVERIFY2(err.startsWith("trevlo-cli: Interrupted: ") && err.count('\n') == 1,
                 err.constData());
        const qint64 said = SentFigure(err);
        qInfo("said %lld, the receiver holds %lld", said, static_cast<long long>(got.size()));
        QVERIFY2(said > 0 && said < bytes.size(), err.constData());
        const QString figures = QString("said %1, the receiver holds %2").arg(said).arg(got.size());
        QVERIFY2(got.size() <= said + Size, qPrintable(figures));
        // A period the server skipped the receiver for loses what we had sent in it: the
        // shortfall is then the receiver's, and only the upper bound judges us.
        if (!ReceiverWasSkipped(keeper.readAllStandardOutput()))
            QVERIFY2(got.size() >= said, qPrintable(figures));
        // What arrived is the start of the file, and a message cut short is ended (F7).
        QVERIFY2(bytes.startsWith(got.left(got.size() - 1)),
                 qPrintable(FirstDifference(bytes.left(got.size()), got)));
    }

    // A JACK peer that exits, or is killed, in the middle of a send ends it: status 1 and one
    // line that names the device as gone and says how much had left. Ten runs, each must.
    void peerGoneMidSendEndsWithStatusOne_data()
    {
        QTest::addColumn<int>("signal");
        for (int run = 1; run <= 10; ++run)
            QTest::addRow("run %d, %s", run, run % 2 ? "killed" : "exits")
                << (run % 2 ? SIGKILL : SIGTERM);
    }
    void peerGoneMidSendEndsWithStatusOne()
    {
        QFETCH(int, signal);
        const QByteArray bytes = Messages(2000, 100, 50);
        const QString in = WriteFile("to-a-peer-that-goes.syx", bytes);
        TOtherClient peer("going", 0, 1000);
        QVERIFY(peer.Ready());
        QProcess send;
        send.start(CliPath(), {"send", "--out", "going:in", "--delay", "5", in});
        QVERIFY(send.waitForStarted(30000));
        QTest::qWait(1500);
        QVERIFY2(send.state() == QProcess::Running, send.readAllStandardError().constData());
        peer.End(signal);
        QVERIFY(send.waitForFinished(30000));
        const QByteArray err = send.readAllStandardError();
        QCOMPARE(send.exitCode(), 1);
        QVERIFY2(err.startsWith("trevlo-cli: going:in is gone: ") && err.count('\n') == 1,
                 err.constData());
        const qint64 said = SentFigure(err);
        QVERIFY2(said > 0 && said < bytes.size(), err.constData());
    }

    // receive from a JACK peer that is killed before its first byte ends at once, as the
    // window does: the device is gone, nothing was received, status 1.
    void receiveFromAPeerKilledBeforeItsFirstByteEnds()
    {
        TOtherClient peer("silent", 0, 1000);
        QVERIFY(peer.Ready());
        QProcess receive;
        receive.start(CliPath(),
                      {"receive", "--in", "silent:out", "-o", Dir_.filePath("none.syx")});
        QVERIFY(receive.waitForStarted(30000));
        QVERIFY(WaitForJackPort("trevlo-cli:trevlo-cli Input", 60000));
        QTest::qWait(500);
        peer.End(SIGKILL);
        QVERIFY2(receive.waitForFinished(30000), "receive waits on for a peer that is gone");
        const QByteArray err = receive.readAllStandardError();
        QCOMPARE(receive.exitCode(), 1);
        QCOMPARE(err, QByteArray("trevlo-cli: silent:out is gone: The program that owned this JACK "
                                 "port has closed it. 0 bytes were received.\n"));
    }
};

QTEST_GUILESS_MAIN(TestCliJack)
#include "tst_cli_jack.moc"
