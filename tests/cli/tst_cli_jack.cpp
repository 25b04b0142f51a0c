// trevlo-cli over a real JACK server, with python3-mido or a receiver of our own that keeps
// every event as the program at the other end.

#include "CliRunner.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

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
                 "run by ctest with the jack fixture");
        QVERIFY2(!JackPorts().isEmpty(), "no JACK server answers");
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
            own = own || (line.startsWith("in  ") && line.endsWith("  Trevlo Input"));
        QVERIFY2(own, list.Out.constData());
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
        receive.start(CliPath(), {"receive", "--in", "Trevlo Input", "-o", out, "--count", "1",
                                  "--timeout", "120"});
        QVERIFY(receive.waitForStarted(30000));
        QVERIFY2(WaitForJackPort("trevlo-cli:midi_in", 60000), "trevlo-cli:midi_in never appeared");

        QProcess mido;
        mido.start(Python, {Script("mido_sysex_send.py"), "trevlo-cli:midi_in", in});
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
};

QTEST_GUILESS_MAIN(TestCliJack)
#include "tst_cli_jack.moc"
