// No JACK server at all (the test points at a server name that does not exist): the JACK
// driver adds no device, never starts a server, and costs no noticeable time.
#include "JackTestPorts.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace {

// OpenInput cannot be called without a sink. The test expects that call to be refused, so this one
// only has to satisfy the interface.
class NullSink final : public midisvc::InputSink
{
public:
    void Receive(const midisvc::MidiEvent&, std::chrono::steady_clock::time_point) noexcept override
    {}
    bool Takes(const midisvc::MidiEvent&) const noexcept override { return true; }
    void Fail(std::string_view) noexcept override {}
};

} // namespace

class TestJackNoServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The checks below presume that nothing answers. Qt Test runs none of the test functions
        // when this one fails, so a stray server shows up here and not as odd device lists later.
        QVERIFY2(!JackPatch().Ok(), "a JACK server answers where none should run");
    }

    void transportOffersNothingAndSaysWhy()
    {
        auto transport = trevlo::jack::CreateJackTransport("TrevloNoServer");
        QVERIFY(transport->Inputs().empty());
        QVERIFY(transport->Outputs().empty());
        NullSink sink;
        std::string error;
        // The lists are empty, so the port to open is described by hand instead of being taken
        // from them.
        QVERIFY(!transport->OpenInput({OwnInputName("TrevloNoServer"), {}, true}, sink, error));
        QCOMPARE(QString::fromStdString(error), QString(trevlo::jack::NoServerText));
        // Emptied so that the second comparison sees what OpenOutput wrote and not the text left
        // by OpenInput.
        error.clear();
        QVERIFY(!transport->OpenOutput({OwnOutputName("TrevloNoServer"), {}, true}, error));
        QCOMPARE(QString::fromStdString(error), QString(trevlo::jack::NoServerText));
    }

    void deviceListsHoldTheLoopbackOnlyAndOpeningIsInstant()
    {
        QElapsedTimer timer;
        timer.start();
        JackTestPorts ports("TrevloNoServer");
        QCOMPARE(JackTestPorts::InputNames(), std::vector<std::string>{"Loopback"});
        QCOMPARE(JackTestPorts::OutputNames(), std::vector<std::string>{"Loopback"});
        // restart() returns the time so far and begins again at zero, so each figure covers its
        // own step. They are only logged; no limit is checked.
        const qint64 listed = timer.restart();
        QVERIFY(ports.OpenInputNamed("Loopback"));
        // The mapper forwards to the Loopback when no other output exists.
        ports.output.SetDeviceID(midisvc::MIDI_MAPPER);
        QVERIFY(ports.output.Open());
        const qint64 opened = timer.restart();
        for (int i = 0; i < 100; ++i)
            (void)midisvc::midiOutGetNumDevs();
        const qint64 hundredLists = timer.elapsed();
        qInfo("no server: lists %lld ms, opening both ports %lld ms, 100 more lists %lld ms",
              listed, opened, hundredLists);

        // The note goes first, so it must be at the front of what is received. It is packed with
        // the status in the lowest byte: 90 3C 64 becomes 0x643C90.
        ports.output.SendShort(0x90, 0x3C, 0x64);
        const Bytes sysex = SysexOf(3000);
        ports.SendLongInPieces(sysex);
        QVERIFY(QTest::qWaitFor([&] { return ports.LongByteCount() >= sysex.size(); }, 30000));
        QCOMPARE(ports.received.front().shortMessage, 0x643C90u);
        QVERIFY(ports.LongBytes() == sysex);
        ports.input.Stop();
        ports.input.Close();
        ports.output.Close();
    }
};

QTEST_GUILESS_MAIN(TestJackNoServer)
#include "tst_jack_no_server.moc"
