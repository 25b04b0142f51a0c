// The MIDI ports over the ALSA driver, against the kernel's sequencer in the VM: what the
// output port sends to "Midi Through Port-0" comes back on the input port, short messages in
// order and SysEx byte for byte as long events of at most 1,000 bytes.
#include "AlsaTestPorts.h"
#include "AlsaTransport.h"
#include "DriverService.h"
#include "MidiIn.h"
#include "MidiOut.h"

#include <QtTest>

#include <functional>
#include <mutex>

using namespace midisvc;

namespace {

std::int32_t InputNamed(const std::string& name)
{
    for (std::uint32_t i = 0; i < midiInGetNumDevs(); ++i) {
        MIDIINCAPS caps;
        if (midiInGetDevCaps(static_cast<std::int32_t>(i), caps) == MMSYSERR_NOERROR &&
            caps.szPname == name)
            return static_cast<std::int32_t>(i);
    }
    return NoDevice;
}

std::int32_t OutputNamed(const std::string& name)
{
    for (std::uint32_t i = 0; i < midiOutGetNumDevs(); ++i) {
        MIDIOUTCAPS caps;
        if (midiOutGetDevCaps(static_cast<std::int32_t>(i), caps) == MMSYSERR_NOERROR &&
            caps.szPname == name)
            return static_cast<std::int32_t>(i);
    }
    return NoDevice;
}

// Handles events as they come until cond holds or the generous deadline passes. Sleeps in
// the event loop rather than between polls: the input port's queue of 1,024 events is the
// UI thread's to empty, and a test that naps lets it overflow.
bool WaitFor(const std::function<bool()>& cond, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

} // namespace

class TestAlsaPorts : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void devicesAreListedByName();
    void shortMessagesArriveInOrder();
    void sysexArrivesAsLongEvents_data();
    void sysexArrivesAsLongEvents();
    void burstArrivesWholeAndInOrder();
    void burstReachesTheDriverCallbackWholeAndInOrder();

private:
    void Take(TMidiInput* in);
    bool WaitSent();

    std::unique_ptr<DriverService> Service;
    std::unique_ptr<ScopedMidiService> Scope;
    std::unique_ptr<TMidiInput> In;
    std::unique_ptr<TMidiOutput> Out;
    std::vector<std::uint32_t> Shorts;
    std::vector<std::uint8_t> LongBytes;
    std::vector<std::uint16_t> LongLengths;
    int QueueFull = 0;
};

void TestAlsaPorts::initTestCase()
{
    Service = std::make_unique<DriverService>();
    auto alsa = trevlo::alsa::CreateAlsaTransport();
    QVERIFY2(alsa, "no ALSA sequencer");
    Service->Register(DriverSlot::Alsa, std::move(alsa));
    Scope = std::make_unique<ScopedMidiService>(*Service);

    In = std::make_unique<TMidiInput>();
    Out = std::make_unique<TMidiOutput>();
    In->SetDeviceID(InputNamed("Midi Through Port-0"));
    Out->SetDeviceID(OutputNamed("Midi Through Port-0"));
    QCOMPARE(In->DeviceName(), std::string("Midi Through Port-0"));
    QCOMPARE(Out->DeviceName(), std::string("Midi Through Port-0"));
    In->OnEventsArrived = [this](TMidiInput* sender) { Take(sender); };
    In->OnQueueFull = [this](TMidiInput*) { ++QueueFull; };
    QVERIFY(In->Open());
    In->Start();
    QVERIFY(Out->Open());
}

void TestAlsaPorts::init()
{
    Shorts.clear();
    LongBytes.clear();
    LongLengths.clear();
    QueueFull = 0;
}

void TestAlsaPorts::cleanupTestCase()
{
    if (In) {
        In->Stop();
        In->Close();
    }
    if (Out)
        Out->Close();
    In.reset();
    Out.reset();
    Scope.reset();
    Service.reset();
}

void TestAlsaPorts::Take(TMidiInput* in)
{
    while (in->PendingCount() > 0) {
        const auto ev = in->TakeEvent();
        if (!ev)
            break;
        if (ev->Status == 0xF0 && ev->LongLength > 0) {
            LongLengths.push_back(ev->LongLength);
            LongBytes.insert(LongBytes.end(), ev->LongData, ev->LongData + ev->LongLength);
        } else if (ev->LongLength == 0 && !(ev->Status == 0xF0 && ev->FirstData == 0)) {
            Shorts.push_back(ev->Status | ev->FirstData << 8 | ev->SecondData << 16);
        }
    }
}

bool TestAlsaPorts::WaitSent()
{
    return WaitFor([&] { return Out->PendingLongCount() == 0; }, 120000);
}

void TestAlsaPorts::devicesAreListedByName()
{
    QVERIFY(InputNamed("Trevlo Input") != NoDevice);
    QVERIFY(OutputNamed("Trevlo Output") != NoDevice);
    QVERIFY(InputNamed("Virtual Raw MIDI 0-0: VirMIDI 0-0") != NoDevice);
    QVERIFY(OutputNamed("Virtual Raw MIDI 0-1: VirMIDI 0-1") != NoDevice);
    // The Loopback comes first, ALSA's devices after it.
    MIDIINCAPS caps;
    QCOMPARE(midiInGetDevCaps(0, caps), MMSYSERR_NOERROR);
    QCOMPARE(caps.szPname, std::string("Loopback"));
}

void TestAlsaPorts::shortMessagesArriveInOrder()
{
    const std::vector<std::uint32_t> sent = {0x643C90, 0x003C80, 0x7F07B1, 0x05C2,
                                             0x40D3,   0x4000E4, 0x0102F2, 0xF6};
    for (const auto m : sent)
        Out->SendShort(static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(m >> 8),
                       static_cast<std::uint8_t>(m >> 16));
    QVERIFY(WaitFor([&] { return Shorts.size() >= sent.size(); }, 60000));
    QCOMPARE(Shorts, sent);
}

void TestAlsaPorts::sysexArrivesAsLongEvents_data()
{
    QTest::addColumn<int>("size");
    QTest::addRow("100 bytes") << 100;
    QTest::addRow("5,573 bytes") << 5573;
    QTest::addRow("60,000 bytes") << 60000;
    QTest::addRow("1 MB") << 1024 * 1024;
}

void TestAlsaPorts::sysexArrivesAsLongEvents()
{
    QFETCH(int, size);
    const auto sent = TestSysex(static_cast<std::size_t>(size));
    // As the workbench sends a dump: one long message per line of up to 1,000 bytes.
    for (std::size_t pos = 0; pos < sent.size(); pos += 1000)
        Out->SendLong(sent.data() + pos,
                      static_cast<std::uint16_t>(std::min<std::size_t>(1000, sent.size() - pos)));
    QVERIFY2(WaitSent(), qPrintable(QString("%1 messages still queued, %2 of %3 bytes arrived")
                                        .arg(Out->PendingLongCount())
                                        .arg(LongBytes.size())
                                        .arg(size)));
    QVERIFY2(WaitFor([&] { return LongBytes.size() >= sent.size(); }, 120000),
             qPrintable(QString("%1 of %2 bytes arrived").arg(LongBytes.size()).arg(size)));
    QCOMPARE(LongBytes.size(), sent.size());
    QVERIFY(LongBytes == sent);
    for (const auto n : LongLengths)
        QVERIFY2(n <= 1000, qPrintable(QString::number(n)));
    QCOMPARE(LongLengths.size(), (sent.size() + 999) / 1000);
    QVERIFY(Shorts.empty());
    QCOMPARE(QueueFull, 0);
}

void TestAlsaPorts::burstArrivesWholeAndInOrder()
{
    std::vector<std::uint32_t> sent;
    for (std::uint32_t i = 0; i < 5000; ++i)
        sent.push_back(0x90u | (i % 16) | ((i / 16) % 128) << 8 | (i % 127 + 1) << 16);
    for (const auto m : sent)
        Out->SendShort(static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(m >> 8),
                       static_cast<std::uint8_t>(m >> 16));
    QVERIFY2(WaitFor([&] { return Shorts.size() >= sent.size(); }, 120000),
             qPrintable(QString("%1 of 5000 arrived; the input port's queue was full %2 times")
                            .arg(Shorts.size())
                            .arg(QueueFull)));
    QCOMPARE(Shorts.size(), sent.size());
    QVERIFY(Shorts == sent);
}

namespace {

// What the driver core hands to a device's callback, kept on the core's thread.
struct CallbackLog
{
    std::mutex M;
    std::vector<std::uint32_t> Shorts;
};

void LogCallback(void*, std::uint32_t message, std::uintptr_t instance, std::uintptr_t param1,
                 std::uintptr_t) noexcept
{
    if (message != MIM_DATA)
        return;
    auto* log = reinterpret_cast<CallbackLog*>(instance);
    std::lock_guard lock(log->M);
    log->Shorts.push_back(static_cast<std::uint32_t>(param1));
}

} // namespace

// A burst of 5,000 short messages, seen by the driver callback: the ALSA driver and the
// driver core lose nothing and keep the order.
void TestAlsaPorts::burstReachesTheDriverCallbackWholeAndInOrder()
{
    // The ports hold Midi Through; a second pair of our own ports carries this burst.
    CallbackLog log;
    HMIDIIN in = nullptr;
    HMIDIOUT out = nullptr;
    const auto inId = InputNamed("Trevlo Input");
    const auto outId = OutputNamed("Trevlo Output");
    QCOMPARE(midiInOpen(in, inId, &LogCallback, reinterpret_cast<std::uintptr_t>(&log),
                        CALLBACK_FUNCTION),
             MMSYSERR_NOERROR);
    QCOMPARE(midiOutOpen(out, outId, nullptr, 0, 0), MMSYSERR_NOERROR);
    QCOMPARE(midiInStart(in), MMSYSERR_NOERROR);
    // Trevlo Output -> Midi Through is not wired; connect our output straight to our input.
    QProcess wire;
    wire.start("aconnect", {"Trevlo:1", "Trevlo:0"});
    QVERIFY(wire.waitForFinished(30000));
    QCOMPARE(wire.exitCode(), 0);

    std::vector<std::uint32_t> sent;
    for (std::uint32_t i = 0; i < 5000; ++i)
        sent.push_back(0x90u | (i % 16) | ((i / 16) % 128) << 8 | (i % 127 + 1) << 16);
    for (const auto m : sent)
        QCOMPARE(midiOutShortMsg(out, m), MMSYSERR_NOERROR);
    const bool all = WaitFor(
        [&] {
            std::lock_guard lock(log.M);
            return log.Shorts.size() >= sent.size();
        },
        120000);
    QProcess::execute("aconnect", {"-d", "Trevlo:1", "Trevlo:0"});
    QCOMPARE(midiInStop(in), MMSYSERR_NOERROR);
    QCOMPARE(midiInReset(in), MMSYSERR_NOERROR);
    QCOMPARE(midiInClose(in), MMSYSERR_NOERROR);
    QCOMPARE(midiOutReset(out), MMSYSERR_NOERROR);
    QCOMPARE(midiOutClose(out), MMSYSERR_NOERROR);
    std::lock_guard lock(log.M);
    QVERIFY2(all, qPrintable(QString("%1 of 5000 arrived").arg(log.Shorts.size())));
    QVERIFY(log.Shorts == sent);
}

QTEST_GUILESS_MAIN(TestAlsaPorts)
#include "tst_alsa_ports.moc"
