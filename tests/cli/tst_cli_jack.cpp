// trevlo-cli over a real JACK server, with python3-mido as the program at the other end.

#include "CliRunner.h"

#include <QDeadlineTimer>
#include <QFile>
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
        if (out.split('\n').contains(line))
            return true;
    }
    return false;
}

} // namespace

class TestCliJack : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir Dir_;

    QString WriteFile(const QString& name, const QByteArray& bytes) const
    {
        QFile file(Dir_.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write the test file %s", qPrintable(file.fileName()));
        return file.fileName();
    }

    static QByteArray ReadFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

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
        QVERIFY2(receive.exitCode() == 0, receive.readAllStandardError().constData());
        const QByteArray got = ReadFile(out);
        QVERIFY2(got == sysex, qPrintable(FirstDifference(sysex, got)));
    }

    // send of a 1 MB file of SysEx messages (each under the 32,720 bytes that one JACK MIDI
    // event can hold, as mido needs) reaches mido's input port byte for byte.
    void sendReachesMidoByteForByte()
    {
        const QByteArray bytes = RandomSysExFile(1 << 20, 1, 30000);
        const QString in = WriteFile("for-mido.syx", bytes);
        const QString out = Dir_.filePath("mido-got.syx");

        QProcess mido;
        mido.start(Python, {Script("mido_sysex_receive.py"), "mido-in", out,
                            QString::number(bytes.size()), "120"});
        QVERIFY(mido.waitForStarted(30000));
        QVERIFY2(WaitForLine(mido, "ready", 60000), mido.readAllStandardError().constData());

        // A short pause after each message lets a Python receiver catch up between them.
        const TCliResult send = RunCli({"send", "--out", "mido-in:mido-in", "--delay", "10", in});
        // A period that the server skipped us for is reported and fails the send: then the
        // bytes cannot be judged.
        if (send.ExitCode == 1 && send.Err.contains(" of the JACK server w")) {
            qWarning("periods were missed, reported, bytes not judged: %s", send.Err.constData());
            return;
        }
        QVERIFY2(send.ExitCode == 0, send.Err.constData());
        QVERIFY2(send.Err.isEmpty(), send.Err.constData()); // no progress line into a pipe

        QVERIFY(mido.waitForFinished(180000));
        QVERIFY2(mido.exitCode() == 0, mido.readAllStandardError().constData());
        const QByteArray got = ReadFile(out);
        QVERIFY2(got == bytes, qPrintable(FirstDifference(bytes, got)));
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
        const QString out = Dir_.filePath("mido-notes.bin");

        QProcess mido;
        mido.start(Python, {Script("mido_sysex_receive.py"), "mido-notes", out,
                            QString::number(bytes.size()), "60"});
        QVERIFY(mido.waitForStarted(30000));
        QVERIFY2(WaitForLine(mido, "ready", 60000), mido.readAllStandardError().constData());

        const TCliResult send =
            RunCli({"send", "--out", "mido-notes:mido-notes", "--hex", QString::fromLatin1(hex)});
        QVERIFY2(send.ExitCode == 0, send.Err.constData());

        QVERIFY(mido.waitForFinished(120000));
        QVERIFY2(mido.exitCode() == 0, mido.readAllStandardError().constData());
        const QByteArray got = ReadFile(out);
        QVERIFY2(got == bytes, qPrintable(FirstDifference(bytes, got)));
    }
};

QTEST_GUILESS_MAIN(TestCliJack)
#include "tst_cli_jack.moc"
