// The command line's sender over the real driver core, with a transport the test controls:
// what it counts as sent is what the driver says has left, never a message it dropped.
#include "CliSender.h"
#include "DriverService.h"
#include "EventPump.h"
#include "Exception.h"
#include "MidiTransport.h"
#include "PortLookup.h"

#include <QTest>

#include <atomic>
#include <thread>

using namespace midisvc;

namespace {

// An output that takes every byte, lets it out only when told, and can go away.
struct Switches
{
    std::atomic<bool> drained{true};
    std::atomic<bool> gone{false};
};

class SwitchedOutput final : public TransportOutput
{
public:
    explicit SwitchedOutput(Switches& s) : s_(s) {}
    SendResult Send(const MidiEvent& event) noexcept override
    {
        return s_.gone ? SendResult{0, true} : SendResult{event.Size(), false};
    }
    void WaitWritable(std::chrono::milliseconds) noexcept override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool Drained() noexcept override { return s_.drained; }
    bool Failed() const noexcept override { return s_.gone; }
    std::string ErrorText() const override { return "The test server has stopped."; }

private:
    Switches& s_;
};

class SwitchedTransport final : public MidiTransport
{
public:
    explicit SwitchedTransport(Switches& s) : s_(s) {}
    std::string_view Kind() const noexcept override { return "Test"; }
    std::vector<TransportPort> Inputs() override { return {}; }
    std::vector<TransportPort> Outputs() override { return {{"Synth", "synth"}}; }
    std::unique_ptr<TransportInput> OpenInput(const TransportPort&, InputSink&,
                                              std::string&) override
    {
        return nullptr;
    }
    std::unique_ptr<TransportOutput> OpenOutput(const TransportPort&, std::string&) override
    {
        return std::make_unique<SwitchedOutput>(s_);
    }

private:
    Switches& s_;
};

} // namespace

class TestCliSender : public QObject
{
    Q_OBJECT

private slots:
    // The device goes after the last message was queued, before it left: the send fails
    // and says how much went, instead of counting the dropped message as sent.
    void deviceGoneBeforeTheLastMessageLeftFails()
    {
        Switches switches;
        DriverService service;
        service.Register(DriverSlot::Alsa, std::make_unique<SwitchedTransport>(switches));
        const ScopedMidiService scope(service);
        TEventPump pump(nullptr);
        TCliSender sender(pump, 0, 0);
        sender.Open(TDeviceEntry{1, "Synth"});
        const std::uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
        QVERIFY(sender.SendLong(sysex, sizeof sysex));
        sender.Flush();
        QCOMPARE(sender.BytesSent(), std::uint64_t{6});

        switches.drained = false;
        QVERIFY(sender.SendLong(sysex, sizeof sysex));
        pump.Pause(50); // taken by the transport, not yet out of it
        switches.gone = true;
        QString text;
        try {
            sender.Flush();
        } catch (const Exception& e) {
            text = QString::fromStdString(e.Message());
        }
        QVERIFY2(text.contains("The test server has stopped.") &&
                     text.contains("6 bytes were not sent"),
                 qPrintable(text));
        QCOMPARE(sender.BytesSent(), std::uint64_t{6});
    }
};

QTEST_GUILESS_MAIN(TestCliSender)
#include "tst_cli_sender.moc"
