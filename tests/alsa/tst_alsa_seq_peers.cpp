// Third-party programs that no one here wrote, as peers of the driver inside the VM:
// aseqdump, amidi on the raw side of a virtual MIDI port, and aconnect on our own ports.
#include "AlsaSequencer.h"
#include "AlsaTestPorts.h"
#include "AlsaTestSink.h"

#include <QtTest>

using trevlo::alsa::AlsaEndpoint;
using trevlo::alsa::AlsaSequencer;

namespace {

// The raw MIDI side of "VirMIDI 0-0" (client 16) and of "VirMIDI 0-1" (client 17).
const char* const RawIntoInput = "hw:0,0";
const char* const RawFromOutput = "hw:0,1";
const char* const InputPortName = "Virtual Raw MIDI 0-0: VirMIDI 0-0";
const char* const OutputPortName = "Virtual Raw MIDI 0-1: VirMIDI 0-1";

QString ErrorOf(int error)
{
    return QString::fromStdString(AlsaSequencer::ErrorText(error));
}

// Polls cond until it holds or the generous deadline passes.
bool WaitUntil(const std::function<bool()>& cond, int ms = 30000)
{
    QDeadlineTimer deadline(ms);
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

QByteArray Run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(30000))
        return "did not finish";
    return p.readAll();
}

} // namespace

class TestAlsaSeqPeers : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void aseqdumpShowsWhatWeSend();
    void amidiReachesOurInput_data();
    void amidiReachesOurInput();
    void whatWeSendComesOutOfAmidi();
    void aconnectJoinsOurOwnPorts();

private:
    std::unique_ptr<AlsaSequencer> Seq;
    AlsaTestSink Sink;
};

void TestAlsaSeqPeers::initTestCase()
{
    Seq = AlsaSequencer::Open("Trevlo");
    QVERIFY2(Seq, "no ALSA sequencer");
}

void TestAlsaSeqPeers::init()
{
    Sink.Clear();
}

void TestAlsaSeqPeers::aseqdumpShowsWhatWeSend()
{
    QProcess dump;
    dump.setProcessChannelMode(QProcess::MergedChannels);
    dump.start("aseqdump", {});
    QVERIFY(dump.waitForStarted());
    // aseqdump's own port shows up among our outputs once it runs.
    const AlsaEndpoint* port = nullptr;
    std::vector<AlsaEndpoint> outputs;
    QVERIFY2(WaitUntil([&] {
                 outputs = Seq->Outputs();
                 return (port = FindEndpoint(outputs, "aseqdump")) != nullptr;
             }),
             "aseqdump's port is not listed");
    const AlsaEndpoint target = *port;
    const int out = Seq->OpenOutput(target);
    QVERIFY2(out > 0, qPrintable(ErrorOf(out)));
    QVERIFY(Seq->SendShort(out, 0x643C90).Ok());
    QVERIFY(Seq->SendShort(out, 0x0107B3).Ok());
    const std::vector<std::uint8_t> sysex = {0xF0, 0x7D, 0x01, 0x02, 0x03, 0xF7};
    QVERIFY(Seq->SendLong(out, sysex.data(), sysex.size()).Ok());
    // aseqdump prints each event as it comes; wait for the last one, then let it end.
    QByteArray text;
    QVERIFY2(WaitUntil([&] {
                 dump.waitForReadyRead(100);
                 text += dump.readAll();
                 return text.contains("F0 7D 01 02 03 F7");
             }),
             "aseqdump printed: " + text);
    Seq->CloseOutput(out);
    dump.terminate();
    dump.waitForFinished(10000);
    text += dump.readAll();
    const QByteArray simplified = text.simplified();
    QVERIFY2(simplified.contains("Note on 0, note 60, velocity 100"), text);
    QVERIFY2(simplified.contains("Control change 3, controller 7, value 1"), text);
    QVERIFY2(simplified.contains("System exclusive F0 7D 01 02 03 F7"), text);
    QVERIFY2(text.indexOf("Note on") < text.indexOf("Control change") &&
                 text.indexOf("Control change") < text.indexOf("System exclusive"),
             text);
}

void TestAlsaSeqPeers::amidiReachesOurInput_data()
{
    QTest::addColumn<int>("sysexSize");
    QTest::addRow("short SysEx and a note") << 6;
    // The kernel cuts raw MIDI input into events of 256 bytes: many pieces to join.
    QTest::addRow("SysEx of 3,000 bytes and a note") << 3000;
}

void TestAlsaSeqPeers::amidiReachesOurInput()
{
    QFETCH(int, sysexSize);
    const auto inputs = Seq->Inputs();
    const auto* from = FindEndpoint(inputs, InputPortName);
    QVERIFY2(from, "the virtual port is not listed among the inputs");
    QVERIFY(from->Hardware);
    const int in = Seq->OpenInput(*from, Sink);
    QVERIFY2(in > 0, qPrintable(ErrorOf(in)));

    auto bytes = TestSysex(static_cast<std::size_t>(sysexSize));
    const auto sysex = bytes;
    bytes.insert(bytes.end(), {0x90, 0x3C, 0x64});
    QTemporaryFile file;
    QVERIFY(file.open());
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    file.close();
    const QByteArray said = Run("amidi", {"-p", RawIntoInput, "-s", file.fileName()});
    QVERIFY2(said.isEmpty(), said);

    QVERIFY2(Sink.WaitFor([&] { return !Sink.Shorts.empty() || Sink.Broken > 0; }),
             qPrintable(QString("%1 bytes of SysEx arrived").arg(Sink.Current.size())));
    Seq->CloseInput(in);
    QCOMPARE(Sink.Broken, 0);
    QCOMPARE(Sink.Messages.size(), std::size_t{1});
    QCOMPARE(Hex(Sink.Messages.front()), Hex(sysex));
    QCOMPARE(Sink.Shorts, std::vector<std::uint32_t>{0x643C90});
}

void TestAlsaSeqPeers::whatWeSendComesOutOfAmidi()
{
    QProcess dump;
    dump.setProcessChannelMode(QProcess::MergedChannels);
    dump.start("amidi", {"-p", RawFromOutput, "-d", "-a", "-t", "3"});
    QVERIFY(dump.waitForStarted());
    // Events reach the raw side only while it is open: wait until amidi holds it.
    QVERIFY2(WaitUntil([] {
                 QFile proc("/proc/asound/card0/midi1");
                 return proc.open(QIODevice::ReadOnly) && proc.readAll().contains("Owner PID");
             }),
             "amidi did not open the raw MIDI port");

    const auto outputs = Seq->Outputs();
    const auto* to = FindEndpoint(outputs, OutputPortName);
    QVERIFY2(to, "the virtual port is not listed among the outputs");
    const int out = Seq->OpenOutput(*to);
    QVERIFY2(out > 0, qPrintable(ErrorOf(out)));
    // amidi holding the port is not yet amidi reading it, and what comes before that is
    // lost on the raw side: send active sensing (amidi shows it with -a) until amidi shows
    // one, then what counts.
    QByteArray printed;
    QVERIFY2(WaitUntil([&] {
                 if (!Seq->SendShort(out, 0xFE).Ok())
                     return false;
                 dump.waitForReadyRead(100);
                 printed += dump.readAll();
                 return printed.contains("FE");
             }),
             "amidi never showed what we sent");
    const auto sysex = TestSysex(3000);
    QVERIFY(Seq->SendShort(out, 0x7F0AB2).Ok());
    const auto r = Seq->SendLong(out, sysex.data(), sysex.size());
    QVERIFY2(r.Ok(), qPrintable(ErrorOf(r.Error)));
    QVERIFY(Seq->SendShort(out, 0x003C80).Ok());
    Seq->CloseOutput(out);

    QVERIFY(dump.waitForFinished(60000));
    printed += dump.readAll();
    QList<QByteArray> tokens = printed.simplified().split(' ');
    while (!tokens.isEmpty() && tokens.front() == "FE")
        tokens.pop_front();
    auto expected = std::vector<std::uint8_t>{0xB2, 0x0A, 0x7F};
    expected.insert(expected.end(), sysex.begin(), sysex.end());
    expected.insert(expected.end(), {0x80, 0x3C, 0x00});
    // amidi groups the hex digits by message; what counts is every byte, in order.
    const QByteArray digits = tokens.join();
    QCOMPARE(digits, Hex(expected).replace(' ', ""));
}

void TestAlsaSeqPeers::aconnectJoinsOurOwnPorts()
{
    // Our own ports are listed first, under our client's name.
    const auto inputs = Seq->Inputs();
    const auto outputs = Seq->Outputs();
    QVERIFY(!inputs.empty() && inputs.front().Own);
    QVERIFY(!outputs.empty() && outputs.front().Own);
    QCOMPARE(QString::fromStdString(inputs.front().Name), QString("Trevlo Input"));
    QCOMPARE(QString::fromStdString(outputs.front().Name), QString("Trevlo Output"));

    const int in = Seq->OpenInput(inputs.front(), Sink);
    QVERIFY2(in > 0, qPrintable(ErrorOf(in)));
    const int out = Seq->OpenOutput(outputs.front());
    QVERIFY2(out > 0, qPrintable(ErrorOf(out)));
    // Someone else wires them up: Trevlo Output -> Midi Through -> Trevlo Input.
    QCOMPARE(Run("aconnect", {"Trevlo:" + QString::number(outputs.front().Port), "14:0"}),
             QByteArray());
    QCOMPARE(Run("aconnect", {"14:0", "Trevlo:" + QString::number(inputs.front().Port)}),
             QByteArray());

    const auto sysex = TestSysex(1000);
    QVERIFY(Seq->SendShort(out, 0x40C0).Ok());
    QVERIFY(Seq->SendLong(out, sysex.data(), sysex.size()).Ok());
    QVERIFY(Sink.WaitFor([&] { return !Sink.Messages.empty() || Sink.Broken > 0; }));
    Seq->CloseOutput(out);
    Seq->CloseInput(in);
    Run("aconnect", {"-x"});
    QCOMPARE(Sink.Shorts, std::vector<std::uint32_t>{0x40C0});
    QCOMPARE(Sink.Broken, 0);
    QCOMPARE(Hex(Sink.Messages.front()), Hex(sysex));
}

QTEST_GUILESS_MAIN(TestAlsaSeqPeers)
#include "tst_alsa_seq_peers.moc"
