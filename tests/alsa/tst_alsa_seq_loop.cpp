// Our output -> the kernel's "Midi Through Port-0" -> our input, against the real sequencer:
// short messages in order, SysEx of every size byte for byte, a burst without loss.
#include "AlsaSequencer.h"
#include "AlsaTestPorts.h"
#include "AlsaTestSink.h"

#include <QtTest>

using trevlo::alsa::AlsaEndpoint;
using trevlo::alsa::AlsaSequencer;

// Sends MIDI through one open output and compares what returns on one open input. The setup slot
// has to open both first, since the tests use them without asking again. A test checks the result
// of each send at once, then waits on Sink, where the input delivers. Sink is shared as well, so
// it is emptied before each test and each data row.
class TestAlsaSeqLoop : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void shortMessagesArriveInOrder();
    void sysexArrivesWhole_data();
    void sysexArrivesWhole();
    void burstArrivesWholeAndInOrder();

private:
    std::unique_ptr<AlsaSequencer> Seq;
    AlsaTestSink Sink;
    // After an open call a value above zero is usable; anything else is passed to ErrorText.
    int In = 0, Out = 0;
};

void TestAlsaSeqLoop::initTestCase()
{
    Seq = AlsaSequencer::Open("Trevlo");
    QVERIFY2(Seq, "no ALSA sequencer");
    const auto inputs = Seq->Inputs();
    const auto outputs = Seq->Outputs();
    const auto* from = FindEndpoint(inputs, "Midi Through Port-0");
    const auto* to = FindEndpoint(outputs, "Midi Through Port-0");
    QVERIFY2(from && to, "Midi Through Port-0 is not listed");
    QVERIFY(!from->Hardware);
    In = Seq->OpenInput(*from, Sink);
    QVERIFY2(In > 0, qPrintable(QString::fromStdString(AlsaSequencer::ErrorText(In))));
    Out = Seq->OpenOutput(*to);
    QVERIFY2(Out > 0, qPrintable(QString::fromStdString(AlsaSequencer::ErrorText(Out))));
}

void TestAlsaSeqLoop::init()
{
    Sink.Clear();
}

void TestAlsaSeqLoop::cleanupTestCase()
{
    // Seq is null when Open failed, and QtTest runs this slot even then. Sink is declared after
    // Seq and so destroyed before it: close the input while Sink still exists.
    if (Seq) {
        Seq->CloseInput(In);
        Seq->CloseOutput(Out);
    }
}

void TestAlsaSeqLoop::shortMessagesArriveInOrder()
{
    // Note on, note off, controller, program change, pressure, pitch bend, song position,
    // song select, time code, tune request, clock, start, active sensing.
    const std::vector<std::uint32_t> sent = {0x643C90, 0x003C80, 0x7F07B1, 0x05C2, 0x40D3,
                                             0x4000E4, 0x0102F2, 0x03F3,   0x21F1, 0xF6,
                                             0xF8,     0xFA,     0xFE};
    // The status sits in the lowest byte, the data bytes above it: 0x643C90 stands for 90 3C 64.
    for (const auto m : sent) {
        const auto r = Seq->SendShort(Out, m);
        QVERIFY2(r.Ok(), qPrintable(QString::fromStdString(AlsaSequencer::ErrorText(r.Error))));
    }
    QVERIFY(Sink.WaitFor([&] { return Sink.Shorts.size() >= sent.size(); }));
    QCOMPARE(Sink.Shorts, sent);
    QCOMPARE(Sink.Broken + Sink.Lost, 0);
}

void TestAlsaSeqLoop::sysexArrivesWhole_data()
{
    QTest::addColumn<int>("size");
    QTest::addRow("100 bytes") << 100;
    QTest::addRow("5,573 bytes, one over the largest single event") << 5573;
    QTest::addRow("60,000 bytes") << 60000;
    QTest::addRow("1 MB") << 1024 * 1024;
}

// The piece count is rounded up: 5,573 bytes need at least (5573 + 255) / 256 = 22 pieces.
void TestAlsaSeqLoop::sysexArrivesWhole()
{
    QFETCH(int, size);
    const auto sent = TestSysex(static_cast<std::size_t>(size));
    const auto r = Seq->SendLong(Out, sent.data(), sent.size());
    QVERIFY2(r.Ok(), qPrintable(QString::fromStdString(AlsaSequencer::ErrorText(r.Error))));
    QCOMPARE(r.BytesSent, sent.size());
    // A broken message ends the wait early, so the check below reports it without running into the
    // timeout.
    QVERIFY2(Sink.WaitFor([&] { return !Sink.Messages.empty() || Sink.Broken > 0; }),
             qPrintable(QString("only %1 of %2 bytes arrived").arg(Sink.Current.size()).arg(size)));
    QCOMPARE(Sink.Broken, 0);
    QCOMPARE(Sink.Messages.size(), std::size_t{1});
    QCOMPARE(Sink.Messages.front().size(), sent.size());
    QVERIFY(Sink.Messages.front() == sent);
    // At most 256 bytes travelled in one event.
    QVERIFY(Sink.Pieces >=
            (sent.size() + AlsaSequencer::MaxSysexEvent - 1) / AlsaSequencer::MaxSysexEvent);
}

void TestAlsaSeqLoop::burstArrivesWholeAndInOrder()
{
    std::vector<std::uint32_t> sent;
    // Channel and note repeat after 2,048 steps, velocity after 127, so all 5,000 values differ
    // and a swap shows. Velocity stays within 1 to 127, as zero would mean note off. For i = 17:
    // channel 1, note 1, velocity 18, packed as 0x120191.
    for (std::uint32_t i = 0; i < 5000; ++i)
        sent.push_back(0x90u | (i % 16) | ((i / 16) % 128) << 8 | (i % 127 + 1) << 16);
    for (const auto m : sent) {
        const auto r = Seq->SendShort(Out, m);
        QVERIFY2(r.Ok(), qPrintable(QString::fromStdString(AlsaSequencer::ErrorText(r.Error))));
    }
    QVERIFY(Sink.WaitFor([&] { return Sink.Shorts.size() >= sent.size() || Sink.Lost > 0; }));
    QCOMPARE(Sink.Lost, 0);
    QCOMPARE(Sink.Shorts.size(), sent.size());
    QVERIFY(Sink.Shorts == sent);
}

QTEST_GUILESS_MAIN(TestAlsaSeqLoop)
#include "tst_alsa_seq_loop.moc"
