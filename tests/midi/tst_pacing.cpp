#include "DrainingOutput.h"
#include "DriverService.h"
#include "MidiOutDevice.h"
#include "OutputPacer.h"

#include <QElapsedTimer>
#include <QTest>

#include <condition_variable>
#include <deque>

using namespace midisvc;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

Q_DECLARE_METATYPE(Bytes)

namespace {

// Long messages as the port hands them over: each its own copy and header.
struct Messages
{
    std::deque<Bytes> data;
    std::deque<MIDIHDR> headers;

    void Queue(MidiOutDevice& device, const Bytes& bytes)
    {
        data.push_back(bytes);
        MIDIHDR& h = headers.emplace_back();
        h.lpData = data.back().data();
        h.dwBufferLength = static_cast<std::uint32_t>(bytes.size());
        QCOMPARE(device.PrepareHeader(&h, MIDIHDR_SIZE), MMSYSERR_NOERROR);
        QCOMPARE(device.LongMsg(&h, MIDIHDR_SIZE), MMSYSERR_NOERROR);
    }
};

Bytes SysEx(std::size_t size, std::uint8_t seed)
{
    Bytes b(size);
    b.front() = 0xF0;
    for (std::size_t i = 1; i + 1 < size; ++i)
        b[i] = static_cast<std::uint8_t>((seed + i) & 0x7F);
    b.back() = 0xF7;
    return b;
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

} // namespace

class TestPacing : public QObject
{
    Q_OBJECT

private slots:
    // The slice the cap lets go at once: about 10 ms worth, at least a byte, never more than
    // what is waiting.
    void sliceOfTheCap_data()
    {
        QTest::addColumn<uint>("rate");
        QTest::addColumn<int>("want");
        QTest::addColumn<int>("allowed");
        QTest::addRow("no cap") << 0u << 70000 << 70000;
        QTest::addRow("DIN") << 3125u << 1000 << 31;
        QTest::addRow("ten times DIN") << 31250u << 1000 << 312;
        QTest::addRow("very slow") << 50u << 1000 << 1;
        QTest::addRow("less waiting than a slice") << 31250u << 5 << 5;
    }
    void sliceOfTheCap()
    {
        QFETCH(uint, rate);
        QFETCH(int, want);
        QFETCH(int, allowed);
        OutputPacer pacer;
        pacer.Configure({0, rate});
        Clock::time_point readyAt;
        QCOMPARE(pacer.Allowance(Clock::now(), static_cast<std::size_t>(want), readyAt),
                 static_cast<std::size_t>(allowed));
    }

    // Bytes taken push the next slice back by their time on the wire; a late wake-up keeps
    // to the schedule, an idle spell gives no credit for a burst.
    void scheduleOfTheCap()
    {
        OutputPacer pacer;
        pacer.Configure({0, 3125});
        const Clock::time_point t0 = Clock::now();
        Clock::time_point readyAt;
        pacer.Took(t0, 3125);
        QCOMPARE(pacer.Allowance(t0 + std::chrono::milliseconds(500), 10, readyAt), 0u);
        QCOMPARE(readyAt, t0 + std::chrono::seconds(1));
        QVERIFY(pacer.Allowance(t0 + std::chrono::seconds(1), 10, readyAt) > 0);

        // 1 ms late: the next slice is due 1 s after the first, not 1 s after the wake-up.
        pacer.Took(t0 + std::chrono::milliseconds(1001), 3125);
        QCOMPARE(pacer.Allowance(t0 + std::chrono::milliseconds(1999), 10, readyAt), 0u);
        QCOMPARE(readyAt, t0 + std::chrono::seconds(2));

        // Ten idle seconds later a slice is due its own time again.
        const Clock::time_point t1 = t0 + std::chrono::seconds(12);
        pacer.Took(t1, 31);
        QCOMPARE(pacer.Allowance(t1, 10, readyAt), 0u);
        QCOMPARE(readyAt, t1 + std::chrono::microseconds(9920));

        // A reset voids what was scheduled; so does a new rate.
        pacer.Restart();
        QVERIFY(pacer.Allowance(t1, 10, readyAt) > 0);
        pacer.Took(t1, 3125);
        pacer.Configure({0, 6250});
        QVERIFY(pacer.Allowance(t1, 10, readyAt) > 0);
        // The pause alone changes nothing of the schedule.
        pacer.Took(t1, 6250);
        pacer.Configure({150, 6250});
        QCOMPARE(pacer.Allowance(t1, 10, readyAt), 0u);
    }

    // Through the core's sender: a dump never runs ahead of the cap (at every byte, at most a
    // slice ahead of the schedule), arrives whole and in order, and takes about its time.
    void coreKeepsTheCap_data()
    {
        QTest::addColumn<uint>("rate");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<int>("messageSize");
        QTest::addRow("31250 B/s, 256-byte messages") << 31250u << 16384 << 256;
        QTest::addRow("3125 B/s, one message of 2000") << 3125u << 2000 << 2000;
        QTest::addRow("100000 B/s, 84-byte lines") << 100000u << 30000 << 84;
    }
    void coreKeepsTheCap()
    {
        QFETCH(uint, rate);
        QFETCH(int, bytes);
        QFETCH(int, messageSize);
        auto wire = std::make_shared<DrainingWire>(); // takes everything at once
        DoneCount done;
        MidiOutDevice device(&DoneCount::Callback, reinterpret_cast<std::uintptr_t>(&done),
                             std::make_unique<DrainingOutput>(wire));
        device.SetPacing({0, rate});
        Messages messages;
        Bytes sent;
        for (int at = 0; at < bytes; at += messageSize) {
            const Bytes m = SysEx(static_cast<std::size_t>(std::min(messageSize, bytes - at)),
                                  static_cast<std::uint8_t>(at));
            sent.insert(sent.end(), m.begin(), m.end());
            messages.Queue(device, m);
        }
        QVERIFY(done.WaitFor(messages.headers.size()));

        std::lock_guard lock(wire->mutex);
        QCOMPARE(wire->bytes, sent);
        const Clock::time_point first = wire->leftAt.front();
        const double slice = std::max(1.0, rate / 100.0);
        for (std::size_t i = 0; i < wire->leftAt.size(); ++i) {
            const double earliest = (static_cast<double>(i) - slice) / rate;
            if (Seconds(wire->leftAt[i] - first) < earliest - 0.0005)
                QFAIL(qPrintable(QStringLiteral("byte %1 left after %2 s, before its time %3 s")
                                     .arg(i)
                                     .arg(Seconds(wire->leftAt[i] - first))
                                     .arg(earliest)));
        }
        const double expected = static_cast<double>(bytes) / rate;
        const double took = Seconds(wire->leftAt.back() - first);
        QVERIFY2(took < 2 * expected + 0.25,
                 qPrintable(QStringLiteral("took %1 s for %2 s of wire").arg(took).arg(expected)));
    }

    // The pause follows every message that ends a SysEx, counted from when its last byte left
    // the line; a piece of a SysEx without its F7 is followed at once.
    void pauseAfterEachSysex_data()
    {
        QTest::addColumn<uint>("lineRate");
        QTest::addRow("fast line") << 0u;
        QTest::addRow("DIN line") << 3125u;
    }
    void pauseAfterEachSysex()
    {
        QFETCH(uint, lineRate);
        constexpr std::uint32_t PauseMs = 40;
        auto wire = std::make_shared<DrainingWire>();
        wire->rate = lineRate;
        DoneCount done;
        MidiOutDevice device(&DoneCount::Callback, reinterpret_cast<std::uintptr_t>(&done),
                             std::make_unique<DrainingOutput>(wire));
        device.SetPacing({PauseMs, 0});
        Messages messages;
        const Bytes whole = SysEx(100, 1);
        const Bytes head{0xF0, 0x01, 0x02, 0x03};
        const Bytes tail{0x04, 0x05, 0xF7};
        messages.Queue(device, whole);
        messages.Queue(device, head);
        messages.Queue(device, tail);
        messages.Queue(device, whole);
        QVERIFY(done.WaitFor(4));

        std::lock_guard lock(wire->mutex);
        QCOMPARE(wire->bytes.size(), 2 * whole.size() + head.size() + tail.size());
        const auto gapBefore = [&](std::size_t firstByte) {
            // The first byte's own time on the line is not part of the gap.
            const double byteTime = lineRate ? 1.0 / lineRate : 0.0;
            return Seconds(wire->leftAt[firstByte] - wire->leftAt[firstByte - 1]) - byteTime;
        };
        const std::size_t headAt = whole.size();
        const std::size_t tailAt = headAt + head.size();
        const std::size_t lastAt = tailAt + tail.size();
        QVERIFY2(gapBefore(headAt) >= PauseMs / 1000.0 - 0.001,
                 qPrintable(QString::number(gapBefore(headAt))));
        QVERIFY2(gapBefore(lastAt) >= PauseMs / 1000.0 - 0.001,
                 qPrintable(QString::number(gapBefore(lastAt))));
        // No pause inside the SysEx that came in two pieces.
        QVERIFY2(gapBefore(tailAt) < PauseMs / 2000.0,
                 qPrintable(QString::number(gapBefore(tailAt))));
    }

    // A reset ends a paced send at once, whether it waits for the cap or in a pause; the
    // SysEx it cut is ended with F7, and every message is reported done.
    void resetEndsAPacedSend_data()
    {
        QTest::addColumn<uint>("pauseMs");
        QTest::addColumn<uint>("rate");
        QTest::addColumn<int>("endings"); // F7s on the wire afterwards
        // Cut in the middle of the big one: its SysEx is ended by the reset.
        QTest::addRow("waiting for the cap") << 0u << 3125u << 2;
        // The big one has not begun: nothing is open, nothing is added.
        QTest::addRow("in a long pause") << 60000u << 0u << 1;
    }
    void resetEndsAPacedSend()
    {
        QFETCH(uint, pauseMs);
        QFETCH(uint, rate);
        QFETCH(int, endings);
        auto wire = std::make_shared<DrainingWire>();
        DoneCount done;
        MidiOutDevice device(&DoneCount::Callback, reinterpret_cast<std::uintptr_t>(&done),
                             std::make_unique<DrainingOutput>(wire));
        device.SetPacing({pauseMs, rate});
        Messages messages;
        const Bytes big = SysEx(4000, 7);
        messages.Queue(device, SysEx(10, 3));
        messages.Queue(device, big);
        QTest::qWait(150);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(device.Reset(), MMSYSERR_NOERROR);
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(done.WaitFor(2, std::chrono::seconds(5)));
        QVERIFY(!device.Sending());
        std::lock_guard lock(wire->mutex);
        QVERIFY(wire->bytes.size() < 10 + big.size());
        QCOMPARE(wire->bytes.back(), std::uint8_t{0xF7});
        const long f7s = std::count(wire->bytes.begin(), wire->bytes.end(), std::uint8_t{0xF7});
        QCOMPARE(f7s, static_cast<long>(endings));
    }

    // The service passes pacing to the device it opened, and says so for one it does not know.
    void serviceSetsPacingByHandle()
    {
        DriverService service;
        HMIDIOUT out = nullptr;
        QCOMPARE(service.OutOpen(out, 0, nullptr, 0, CALLBACK_FUNCTION), MMSYSERR_NOERROR);
        QCOMPARE(service.OutSetPacing(out, {150, 3125}), MMSYSERR_NOERROR);
        QCOMPARE(service.OutClose(out), MMSYSERR_NOERROR);
        QCOMPARE(service.OutSetPacing(out, {150, 3125}), MMSYSERR_INVALHANDLE);
    }
};

QTEST_GUILESS_MAIN(TestPacing)
#include "tst_pacing.moc"
