// trevlo-cli when the JACK server it works through dies. The server is a private one that
// this test starts and kills itself (never the shared fixture's).

#include "CliRunner.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>

class TestCliServerGone : public QObject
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
    // A JACK server killed in the middle of a transfer between two trevlo-cli: the receiver
    // and the sender each end within a second with status 1 and one line that says what was
    // lost and how much went through; the receiver's file holds exactly what arrived. The
    // server is a private one (never the fixture's), started and killed here. The sender is
    // a send, or a query whose request is still going out (its own input hears nothing).
    void serverKilledMidTransferEndsBothWithStatusOne_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addRow("send") << "send";
        QTest::addRow("query") << "query";
    }
    void serverKilledMidTransferEndsBothWithStatusOne()
    {
        QFETCH(QString, command);
        const QString serverName =
            QString("trevlo-cli-gone-%1-%2").arg(QCoreApplication::applicationPid()).arg(command);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("JACK_DEFAULT_SERVER", serverName);
        environment.insert("JACK_NO_START_SERVER", "1");
        QProcess server;
        server.setProcessEnvironment(environment);
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        // Periods of 21 ms: a client that a busy machine holds up for a few milliseconds
        // still makes its period, so the transfer is running when the kill comes.
        server.start("jackd", {"-n", serverName, "-r", "-p", "64", "-d", "dummy", "-r", "48000",
                               "-p", "1024"});
        QVERIFY(server.waitForStarted(10000));
        const auto cleanup = qScopeGuard([&] {
            server.kill();
            server.waitForFinished(5000);
        });
        const auto ports = [&] {
            QProcess lsp;
            lsp.setProcessEnvironment(environment);
            lsp.start("jack_lsp", {});
            lsp.waitForFinished(30000);
            return QString::fromLocal8Bit(lsp.readAllStandardOutput());
        };
        QVERIFY2(QTest::qWaitFor([&] { return ports().contains("system:"); }, 20000),
                 server.readAll().constData());

        // Some 550 messages with 10 ms after each: still on its way at the kill.
        const QByteArray bytes = RandomSysExFile(8 << 20, 8, 30000);
        const QString in = WriteFile("through-a-dying-server.syx", bytes);
        const QString out = Dir_.filePath("caught-before-the-kill.syx");
        QProcess receive;
        receive.setProcessEnvironment(environment);
        receive.start(CliPath(),
                      {"receive", "--in", "trevlo-cli Input", "-o", out, "--timeout", "300"});
        QVERIFY(receive.waitForStarted(30000));
        QVERIFY(QTest::qWaitFor([&] { return ports().contains("trevlo-cli:trevlo-cli Input"); },
                                60000));
        QProcess send;
        send.setProcessEnvironment(environment);
        // Paced as for any JACK peer, so that no period is overfilled on a busy machine.
        QStringList sendArgs{command, "--out", "trevlo-cli:trevlo-cli Input", "--delay", "10", in};
        const QString queryOut = Dir_.filePath("query-reply.syx");
        if (command == "query")
            sendArgs += {"--in", "trevlo-cli Input", "--timeout", "300", "-o", queryOut};
        send.start(CliPath(), sendArgs);
        QVERIFY(send.waitForStarted(30000));
        QTest::qWait(2000);
        QVERIFY2(send.state() == QProcess::Running,
                 qPrintable("send ended before the kill: " +
                            QString::fromLocal8Bit(send.readAllStandardError())));

        // The time until each has said its line: the moment a script could know. (Exiting
        // takes the sanitizer build's leak check on top.)
        QElapsedTimer sinceKill;
        sinceKill.start();
        server.kill();
        QByteArray receiveErr;
        QByteArray sendErr;
        qint64 receiveMs = -1;
        qint64 sendMs = -1;
        QDeadlineTimer deadline(60000);
        while ((receiveMs < 0 || sendMs < 0) && !deadline.hasExpired()) {
            QTest::qWait(5);
            receiveErr += receive.readAllStandardError();
            sendErr += send.readAllStandardError();
            if (receiveMs < 0 && receiveErr.contains('\n'))
                receiveMs = sinceKill.elapsed();
            if (sendMs < 0 && sendErr.contains('\n'))
                sendMs = sinceKill.elapsed();
        }
        qInfo("receive said its line %lld ms, send %lld ms after the kill",
              static_cast<long long>(receiveMs), static_cast<long long>(sendMs));
        // waitForFinished answers false for a process that has ended already.
        QVERIFY(receive.state() == QProcess::NotRunning || receive.waitForFinished(60000));
        QVERIFY(send.state() == QProcess::NotRunning || send.waitForFinished(60000));
        receiveErr += receive.readAllStandardError();
        sendErr += send.readAllStandardError();

        QCOMPARE(receive.exitCode(), 1);
        QCOMPARE(receiveErr.count('\n'), 1);
        // Skipped periods before the loss, if any, are told after it on the same line.
        QVERIFY2(receiveErr.startsWith("trevlo-cli: ") &&
                     receiveErr.contains(" bytes were received."),
                 receiveErr.constData());
        const QByteArray got = ReadFile(out);
        QVERIFY2(!got.isEmpty() && got.size() < bytes.size() && bytes.startsWith(got),
                 qPrintable(FirstDifference(bytes.left(got.size()), got)));
        QVERIFY2(
            receiveErr.contains(" " + QByteArray::number(got.size()) + " bytes were received."),
            receiveErr.constData());

        QCOMPARE(send.exitCode(), 1);
        QCOMPARE(sendErr.count('\n'), 1);
        QVERIFY2(sendErr.contains(" of " + QByteArray::number(bytes.size()) + " bytes were sent."),
                 sendErr.constData());
        if (command == "query") {
            QVERIFY2(sendErr.endsWith(" bytes were sent. 0 bytes were received.\n"),
                     sendErr.constData());
            QVERIFY(!QFile::exists(queryOut));
        }

        QVERIFY2(receiveMs >= 0 && receiveMs < 1000 && sendMs >= 0 && sendMs < 1000,
                 qPrintable(QString("%1 ms, %2 ms").arg(receiveMs).arg(sendMs)));
    }
};

QTEST_GUILESS_MAIN(TestCliServerGone)
#include "tst_cli_server_gone.moc"
