// Peers that fail, against the kernel's sequencer: a receiver that does not keep up makes
// the sender's driver report the loss instead of hanging or retrying; a receiving driver
// whose queue was emptied reports the SysEx in progress as broken instead of passing on a
// shortened message; a peer that quits is reported on both sides.
#include "AlsaSequencer.h"
#include "AlsaTestPorts.h"
#include "AlsaTestSink.h"

#include <QtTest>

#include <alsa/asoundlib.h>

#include <atomic>
#include <thread>

using trevlo::alsa::AlsaSequencer;
using trevlo::alsa::AlsaStatus;

namespace {

// A plain sequencer client of the test's own, with one port that others write to and read
// from. It reads nothing unless asked to.
class PlainClient
{
public:
    explicit PlainClient(const char* name)
    {
        if (snd_seq_open(&Seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
            Seq = nullptr;
            return;
        }
        snd_seq_set_client_name(Seq, name);
        Port = snd_seq_create_simple_port(Seq, name,
                                          SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ |
                                              SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                          SND_SEQ_PORT_TYPE_MIDI_GENERIC |
                                              SND_SEQ_PORT_TYPE_APPLICATION);
    }
    ~PlainClient()
    {
        if (Seq)
            snd_seq_close(Seq);
    }
    PlainClient(const PlainClient&) = delete;
    PlainClient& operator=(const PlainClient&) = delete;

    // Sends bytes as SysEx events of 256 bytes straight to dest; answers how many went out
    // before the first failure (the receiver full).
    std::size_t SendSysex(const std::vector<std::uint8_t>& bytes, int client, int port)
    {
        for (std::size_t pos = 0; pos < bytes.size(); pos += 256) {
            snd_seq_event_t ev;
            snd_seq_ev_clear(&ev);
            snd_seq_ev_set_source(&ev, static_cast<unsigned char>(Port));
            snd_seq_ev_set_dest(&ev, static_cast<unsigned char>(client),
                                static_cast<unsigned char>(port));
            snd_seq_ev_set_direct(&ev);
            snd_seq_ev_set_sysex(
                &ev, static_cast<unsigned int>(std::min<std::size_t>(256, bytes.size() - pos)),
                const_cast<std::uint8_t*>(bytes.data() + pos));
            if (snd_seq_event_output_direct(Seq, &ev) < 0)
                return pos;
        }
        return bytes.size();
    }

    snd_seq_t* Seq = nullptr;
    int Port = -1;
};

} // namespace

class TestAlsaSeqOverflow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void receiverThatStopsReadingMakesTheSenderReportALoss();
    void overflowedInputReportsTheSysexBroken();
    void portThatGoesAwayIsReported();

private:
    std::unique_ptr<AlsaSequencer> Seq;
};

void TestAlsaSeqOverflow::initTestCase()
{
    Seq = AlsaSequencer::Open("Trevlo");
    QVERIFY2(Seq, "no ALSA sequencer");
}

void TestAlsaSeqOverflow::receiverThatStopsReadingMakesTheSenderReportALoss()
{
    PlainClient stalled("Stalled Reader");
    QVERIFY(stalled.Seq && stalled.Port >= 0);
    const auto outputs = Seq->Outputs();
    const auto* to = FindEndpoint(outputs, "Stalled Reader");
    QVERIFY2(to, "the stalled client's port is not listed");
    const int out = Seq->OpenOutput(*to);
    QVERIFY(out > 0);

    // Far more than its default pool holds; it never reads.
    const auto sysex = TestSysex(1024 * 1024);
    const auto r = Seq->SendLong(out, sysex.data(), sysex.size());
    QCOMPARE(r.Status, AlsaStatus::ReceiverFull);
    QVERIFY(r.Error < 0);
    QVERIFY2(r.BytesSent < sysex.size(), qPrintable(QString::number(r.BytesSent)));
    // The next message meets the same full receiver: refused at once, not waited for.
    const auto next = TestSysex(1000);
    const auto again = Seq->SendLong(out, next.data(), next.size());
    QCOMPARE(again.Status, AlsaStatus::ReceiverFull);
    QCOMPARE(again.BytesSent, std::size_t{0});
    Seq->CloseOutput(out);
}

void TestAlsaSeqOverflow::overflowedInputReportsTheSysexBroken()
{
    PlainClient sender("Fast Sender");
    QVERIFY(sender.Seq && sender.Port >= 0);
    const auto inputs = Seq->Inputs();
    QVERIFY(!inputs.empty() && inputs.front().Own);
    AlsaTestSink sink;
    // The reader stops at the first piece until released: the queue behind it overflows.
    std::atomic<bool> release{false};
    std::atomic<bool> stalled{false};
    sink.Stall = [&] {
        if (!release) {
            stalled = true;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    const int in = Seq->OpenInput(inputs.front(), sink);
    QVERIFY(in > 0);

    const auto big = TestSysex(1024 * 1024);
    const std::size_t sent = sender.SendSysex(big, Seq->ClientId(), inputs.front().Port);
    // The sender is refused once our queue is full: that is where the loss happens.
    QVERIFY2(sent < big.size(), "our queue took 1 MB without reading");
    QDeadlineTimer deadline(30000);
    while (!stalled && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    QVERIFY(stalled);
    release = true;

    // A whole message after the loss arrives whole.
    const auto after = TestSysex(600);
    QVERIFY(sink.WaitFor([&] { return sink.Broken > 0; }));
    QCOMPARE(sender.SendSysex(after, Seq->ClientId(), inputs.front().Port), after.size());
    QVERIFY(sink.WaitFor([&] { return !sink.Messages.empty(); }));
    Seq->CloseInput(in);
    QCOMPARE(sink.Broken, 1);
    QCOMPARE(sink.Messages.size(), std::size_t{1});
    QCOMPARE(Hex(sink.Messages.front()), Hex(after));
}

// A program whose port we read from and write to quits: the input learns that its source
// has gone, and sending to the port answers that it has vanished instead of succeeding.
void TestAlsaSeqOverflow::portThatGoesAwayIsReported()
{
    auto peer = std::make_unique<PlainClient>("Short Lived");
    QVERIFY(peer->Seq && peer->Port >= 0);
    const auto inputs = Seq->Inputs();
    const auto outputs = Seq->Outputs();
    const auto* from = FindEndpoint(inputs, "Short Lived");
    const auto* to = FindEndpoint(outputs, "Short Lived");
    QVERIFY(from && to);
    AlsaTestSink sink;
    const int in = Seq->OpenInput(*from, sink);
    const int out = Seq->OpenOutput(*to);
    QVERIFY(in > 0 && out > 0);
    QVERIFY(Seq->SendShort(out, 0x643C90).Ok());

    peer.reset();
    QVERIFY2(sink.WaitFor([&] { return sink.Gone; }), "the input was not told");
    const auto r = Seq->SendShort(out, 0x003C80);
    QCOMPARE(r.Status, AlsaStatus::Vanished);
    // Closing what has gone is quiet and leaves the driver usable.
    Seq->CloseInput(in);
    Seq->CloseOutput(out);
    QVERIFY(!Seq->Inputs().empty());
}

QTEST_GUILESS_MAIN(TestAlsaSeqOverflow)
#include "tst_alsa_seq_overflow.moc"
