// A JACK server that goes away while our ports are open and a long message is on its way:
// later sends fail with a clear text, every long message is reported done, closing works,
// and once a server runs again the devices come back. The server is a private one that this
// test starts and kills itself (never the shared fixture's); CTest runs it under timeout.
#include "JackTestPorts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

class TestJackServerGone : public QObject
{
    Q_OBJECT

private:
    QString serverName = QString("trevlo-gone-%1").arg(getpid());
    QProcess server;

    bool StartServer()
    {
        server.setProcessChannelMode(QProcess::MergedChannels);
        // The server dies with us, also when we crash: no server is left behind.
        server.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        server.start("jackd", {"-n", serverName, "-r", "-p", "64", "-d", "dummy", "-r", "48000",
                               "-p", "256"});
        if (!server.waitForStarted(10000))
            return false;
        return QTest::qWaitFor([] { return JackPatch().Ok(); }, 20000);
    }
    void StopServer()
    {
        if (server.state() == QProcess::NotRunning)
            return;
        server.terminate();
        if (!server.waitForFinished(10000)) {
            server.kill();
            server.waitForFinished(5000);
        }
    }

private slots:
    void initTestCase()
    {
        jack_set_error_function([](const char*) {}); // our probes while no server runs yet
        qputenv("JACK_DEFAULT_SERVER", serverName.toLatin1());
        qputenv("JACK_NO_START_SERVER", "1");
    }
    void cleanup() { StopServer(); }

    void serverGoneMidSysex_data()
    {
        QTest::addColumn<bool>("crash");
        QTest::addRow("server stopped") << false;
        QTest::addRow("server killed") << true;
    }
    void serverGoneMidSysex()
    {
        QFETCH(bool, crash);
        QVERIFY2(StartServer(), server.readAll().constData());
        auto ports = std::make_unique<JackTestPorts>("TrevloGone");
        QVERIFY(ports->OpenOwnLoop());

        // Takes seconds whatever the load (the done reports follow the bytes as they leave,
        // and a loaded machine may be slow to show the first ones that came back): still on
        // its way at the kill.
        ports->output.SetPacing({0, 2'000'000});
        const Bytes sysex = SysexOf(24 << 20);
        ports->SendLongInPieces(sysex);
        const int messages = static_cast<int>((sysex.size() + 59999) / 60000);
        QVERIFY(QTest::qWaitFor([&] { return ports->LongByteCount() > 0; }, 60000));
        QVERIFY2(ports->longDone < messages, "all of it was sent before the server went");

        QElapsedTimer gone;
        gone.start();
        if (crash)
            server.kill();
        else
            server.terminate();

        // Sends go on until the transport learns of it; then they raise.
        QString text;
        const bool raised = QTest::qWaitFor(
            [&] {
                try {
                    ports->output.SendShort(0x90, 0x3C, 0x64);
                } catch (const EmidioutputError& e) {
                    text = QString::fromStdString(e.Message());
                    return true;
                }
                return false;
            },
            30000);
        qInfo("a send raised %lld ms after the server was %s", gone.elapsed(),
              crash ? "killed" : "told to stop");
        QVERIFY2(raised, "no send raised after the server went");
        QVERIFY2(text.contains("server has stopped"), qPrintable(text));
        bool longRaised = false;
        try {
            ports->output.SendLong(sysex.data(), 100);
        } catch (const EmidioutputError&) {
            longRaised = true;
        }
        QVERIFY(longRaised);

        // Every long message in flight is finished, none is left with the driver.
        QVERIFY2(QTest::qWaitFor([&] { return ports->longDone == messages; }, 30000),
                 qPrintable(QString("%1 of %2 done").arg(ports->longDone).arg(messages)));
        ports->input.Stop();
        ports->input.Close();
        ports->output.Close();
        QVERIFY(ports->input.IsClosed());
        QVERIFY(ports->output.IsClosed());
        server.waitForFinished(10000);

        // No server: the JACK devices are gone (after the transport's pause between tries).
        QVERIFY(QTest::qWaitFor([] { return midisvc::midiInGetNumDevs() == 1; }, 10000));
        QCOMPARE(midisvc::midiOutGetNumDevs(), 1u);

        // A server again: the devices come back without a restart of the program.
        QVERIFY(StartServer());
        QVERIFY(
            QTest::qWaitFor([&] { return JackTestPorts::InputId(ports->OwnInput()) > 0; }, 10000));
        QVERIFY(ports->OpenOwnLoop());
        ports->output.SendShort(0x90, 0x3C, 0x64);
        QVERIFY(QTest::qWaitFor([&] { return ports->ShortCount() > 0; }, 30000));
        ports->input.Stop();
        ports->input.Close();
        ports->output.Close();
        ports.reset();
    }
};

QTEST_GUILESS_MAIN(TestJackServerGone)
#include "tst_jack_server_gone.moc"
