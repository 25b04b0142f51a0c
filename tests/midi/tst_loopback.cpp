#include "DriverService.h"
#include "MidiIn.h"
#include "MidiOut.h"
#include "Notice.h"
#include "Wait.h"

#include <QDeadlineTimer>
#include <QTest>
#include <QThread>

#include <numeric>

using namespace midisvc;

namespace {
using Bytes = std::vector<std::uint8_t>;

Bytes SysEx(std::size_t size)
{
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i)
        b[i] = static_cast<std::uint8_t>((i * 7 + i / 127) & 0x7F);
    b.front() = 0xF0;
    b.back() = 0xF7;
    return b;
}
} // namespace

// The ports over the real built-in Loopback: what is sent arrives, as the events a user sees.
class TestLoopback : public QObject
{
    Q_OBJECT

    std::unique_ptr<DriverService> service;
    std::unique_ptr<ScopedMidiService> scope;
    std::unique_ptr<TMidiInput> in;
    std::unique_ptr<TMidiOutput> out;
    Bytes received;             // every long byte, in order
    std::vector<int> longSizes; // LongLength of each long event
    std::vector<std::uint32_t> shorts;
    int longDone = 0;

    // What the receiving display does: take every event at each notice.
    void Drain(TMidiInput* sender)
    {
        while (sender->PendingCount() > 0) {
            auto e = sender->TakeEvent();
            if (!e)
                break;
            if (e->Status == 0xF0 && e->FirstData == 0 && e->SecondData == 0 && e->LongLength) {
                received.insert(received.end(), e->LongData, e->LongData + e->LongLength);
                longSizes.push_back(e->LongLength);
            } else {
                shorts.push_back(e->Status | (e->FirstData << 8) | (e->SecondData << 16));
            }
        }
    }

private slots:
    void init()
    {
        service = std::make_unique<DriverService>();
        scope = std::make_unique<ScopedMidiService>(*service);
        received.clear();
        longSizes.clear();
        shorts.clear();
        longDone = 0;
        in = std::make_unique<TMidiInput>();
        out = std::make_unique<TMidiOutput>();
        in->SetDeviceID(0);
        QCOMPARE(in->DeviceName(), std::string("Loopback"));
        out->SetDeviceID(0);
        QCOMPARE(out->DeviceName(), std::string("Loopback"));
        in->OnEventsArrived = [this](TMidiInput* s) { Drain(s); };
        out->OnLongDone = [this](TMidiOutput*) { ++longDone; };
        QVERIFY(in->Open());
        in->Start();
        QVERIFY(out->Open());
    }
    void cleanup()
    {
        out.reset();
        in.reset();
        scope.reset();
        service.reset();
    }

    void noteOnArrives()
    {
        out->SendShort(0x90, 0x3C, 0x64);
        QVERIFY(WaitFor([&] { return !shorts.empty(); }));
        QCOMPARE(shorts.front(), 0x643C90u);
    }

    void noteOnFieldsAndTimestamp()
    {
        in->OnEventsArrived = nullptr;
        out->SendShort(0x90, 0x3C, 0x64);
        QVERIFY(WaitFor([&] { return in->PendingCount() == 1; }));
        auto e = in->TakeEvent();
        QCOMPARE(e->Status, std::uint8_t{0x90});
        QCOMPARE(e->FirstData, std::uint8_t{0x3C});
        QCOMPARE(e->SecondData, std::uint8_t{0x64});
        QCOMPARE(e->LongLength, std::uint16_t{0});
        QVERIFY(!e->LongData);
        QVERIFY(e->Timestamp < 60000); // from Start
    }

    void sysexSplitsIntoTheBuffers()
    {
        const Bytes dump = SysEx(2500);
        out->SendLong(dump.data(), static_cast<std::uint16_t>(dump.size()));
        QVERIFY(WaitFor([&] { return received.size() >= dump.size(); }));
        QCOMPARE(longSizes, (std::vector<int>{1000, 1000, 500}));
        QVERIFY(received == dump);
    }

    void dumpLinesArriveAsOneSysex()
    {
        Bytes dump = SysEx(87);
        dump[84] = 0x12;
        dump[85] = 0x34;
        out->SendLong(dump.data(), 84);
        out->SendShort(0x12, 0x34, 0xF7);
        QVERIFY(WaitFor([&] { return received.size() >= 87; }));
        QTest::qWait(20);
        QCOMPARE(received.size(), std::size_t{87});
        QVERIFY(received == dump);
        QCOMPARE(received.front(), std::uint8_t{0xF0});
        QCOMPARE(received.back(), std::uint8_t{0xF7});
        QVERIFY(shorts.empty()); // nothing came as a broken short message
    }

    void largeDumpArrivesWhole()
    {
        // 300 KB handed over at once: far more than the 16 buffers of 1000 bytes hold.
        const Bytes dump = SysEx(300 * 1024);
        for (std::size_t at = 0; at < dump.size(); at += 60000) {
            const auto n =
                static_cast<std::uint16_t>(std::min<std::size_t>(60000, dump.size() - at));
            out->SendLong(dump.data() + at, n);
        }
        QVERIFY(WaitFor([&] { return received.size() >= dump.size(); }, 120000));
        QCOMPARE(received.size(), dump.size());
        QVERIFY(received == dump);
        QVERIFY(WaitFor([&] { return longDone == 6; }));
        QCOMPARE(out->PendingLongCount(), std::size_t{0});
    }

    void sendLongReturnsAtOnceWithItsOwnCopy()
    {
        Bytes block = SysEx(50000);
        const Bytes original = block;
        out->SendLong(block.data(), static_cast<std::uint16_t>(block.size()));
        // Nothing of the send has been handled yet on this thread.
        QCOMPARE(out->PendingLongCount(), std::size_t{1});
        QCOMPARE(longDone, 0);
        std::fill(block.begin() + 1, block.end() - 1, 0x55);
        QVERIFY(WaitFor([&] { return received.size() >= original.size(); }, 60000));
        QVERIFY(received == original);
    }

    void longDoneOncePerMessage()
    {
        const Bytes dump = SysEx(300);
        for (int i = 0; i < 10; ++i)
            out->SendLong(dump.data(), static_cast<std::uint16_t>(dump.size()));
        QVERIFY(WaitFor([&] { return longDone == 10; }));
        QVERIFY(WaitFor([&] { return received.size() == 3000; }));
        QTest::qWait(50);
        QCOMPARE(longDone, 10);
        QCOMPARE(out->PendingLongCount(), std::size_t{0});
    }

    // A sender that keeps the UI thread busy (an 8 MB pane goes out in one go) lets far more
    // done notices pile up than a window's queue holds. Every message is still reported done
    // once, and no copy stays behind.
    void manyLongMessagesWithoutTheEventLoop()
    {
        constexpr std::uint32_t count = 20000;
        const auto message = [](std::uint32_t i) {
            return Bytes{0xF0,
                         std::uint8_t(i & 0x7F),
                         std::uint8_t((i >> 7) & 0x7F),
                         std::uint8_t((i >> 14) & 0x7F),
                         0x01,
                         0xF7};
        };
        std::vector<std::size_t> pendingAtDone;
        out->OnLongDone = [&](TMidiOutput* sender) {
            ++longDone;
            pendingAtDone.push_back(sender->PendingLongCount());
        };
        const auto refusedBefore = notice::RefusedNotices();
        Bytes expected;
        for (std::uint32_t i = 0; i < count; ++i) {
            const Bytes m = message(i);
            expected.insert(expected.end(), m.begin(), m.end());
            out->SendLong(m.data(), static_cast<std::uint16_t>(m.size()));
        }
        const std::size_t reportedWhileSending = pendingAtDone.size();
        const std::size_t pendingAfterSends = out->PendingLongCount();
        QCOMPARE(reportedWhileSending + pendingAfterSends, std::size_t{count});
        // Still without the event loop: wait until the driver has finished so many that their
        // notices cannot all have found room.
        const std::uint64_t mustBeRefused = count - notice::NoticeQueueCapacity;
        QDeadlineTimer deadline(60000);
        while (notice::RefusedNotices() - refusedBefore < mustBeRefused && !deadline.hasExpired())
            QThread::msleep(5);
        QVERIFY2(notice::RefusedNotices() - refusedBefore >= mustBeRefused,
                 "the driver did not finish the messages");

        QVERIFY(WaitFor([&] { return longDone == int(count); }, 60000));
        QVERIFY(WaitFor([&] { return received.size() >= expected.size(); }, 60000));
        QTest::qWait(50);
        QCOMPARE(longDone, int(count));
        QCOMPARE(out->PendingLongCount(), std::size_t{0});
        QVERIFY(received == expected);
        QCOMPARE(longSizes.size(), std::size_t{count});
        // Once the sends were over, each report released exactly one copy.
        for (std::size_t j = 0; j < pendingAfterSends; ++j)
            QCOMPARE(pendingAtDone[reportedWhileSending + j], pendingAfterSends - 1 - j);
    }

    // A window that falls behind loses events once its queue is full; it must not lose the
    // buffers those events came in, or after as many losses as there are buffers no SysEx
    // would arrive until the input is reopened. Every message either arrives or is told lost.
    void fullQueueLosesEventsNotBuffers()
    {
        in->Close();
        in->QueueCapacity = 4;
        QVERIFY(in->Open());
        in->Start();
        bool told = false;
        in->OnQueueFull = [&](TMidiInput*) { told = true; };
        const auto toldLost = [&] { return static_cast<int>(in->LostEvents()); };
        const Bytes message = SysEx(10);
        const int count = 3 * in->LongBufferCount;
        // No events handled meanwhile, as in a window busy with something else: notes fill
        // its queue, then every buffer comes back filled while the queue has no room.
        for (std::uint8_t key = 0x3C; key < 0x40; ++key)
            out->SendShort(0x90, key, 0x40);
        for (int i = 0; i < count; ++i)
            out->SendLong(message.data(), static_cast<std::uint16_t>(message.size()));
        QDeadlineTimer settle(20000);
        while (out->StillSending().value_or(false) && !settle.hasExpired())
            QThread::msleep(1);
        QThread::msleep(100);
        QCOMPARE(in->PendingCount(), std::uint16_t{4});
        QVERIFY2(WaitFor([&] { return int(longSizes.size()) + toldLost() == count; }),
                 qPrintable(QString("%1 arrived, %2 told lost of %3")
                                .arg(longSizes.size())
                                .arg(toldLost())
                                .arg(count)));
        QVERIFY(told && toldLost() > 0);
        // The input still takes SysEx after the losses, more than it has buffers.
        for (int i = 0; i < in->LongBufferCount + 1; ++i) {
            const std::size_t before = longSizes.size();
            out->SendLong(message.data(), static_cast<std::uint16_t>(message.size()));
            QVERIFY(WaitFor([&] { return longSizes.size() == before + 1; }));
        }
    }

    // The undefined F4 is no word for a loss (a transport tells a loss with a loss event,
    // see tst_drivercore): it carries nothing, nothing is told lost, what follows arrives.
    void undefinedF4IsNoLoss()
    {
        bool told = false;
        in->OnQueueFull = [&](TMidiInput*) { told = true; };
        out->SendShort(0x90, 0x3C, 0x64);
        out->SendShort(0xF4, 0, 0);
        out->SendShort(0x80, 0x3C, 0x00);
        QVERIFY(WaitFor([&] { return shorts.size() == 2; }));
        QTest::qWait(50);
        QVERIFY(!told);
        QCOMPARE(in->LostEvents(), std::uint64_t{0});
        QCOMPARE(shorts, (std::vector<std::uint32_t>{0x643C90u, 0x3C80u}));
    }

    // A SysEx that a status byte cuts short arrives as what came of it, marked incomplete;
    // a whole one is not marked.
    void cutSysexArrivesMarkedIncomplete()
    {
        in->OnEventsArrived = nullptr;
        const Bytes whole{0xF0, 0x01, 0xF7};
        const Bytes cut{0xF0, 0x01, 0x02};
        out->SendLong(whole.data(), static_cast<std::uint16_t>(whole.size()));
        out->SendLong(cut.data(), static_cast<std::uint16_t>(cut.size()));
        out->SendShort(0x90, 0x3C, 0x64);
        QVERIFY(WaitFor([&] { return in->PendingCount() == 3; }));
        const auto first = in->TakeEvent();
        QCOMPARE(Bytes(first->LongData, first->LongData + first->LongLength), whole);
        QVERIFY(!first->Incomplete);
        const auto second = in->TakeEvent();
        QCOMPARE(Bytes(second->LongData, second->LongData + second->LongLength), cut);
        QVERIFY(second->Incomplete);
        const auto note = in->TakeEvent();
        QCOMPARE(note->Status, std::uint8_t{0x90});
        QVERIFY(!note->Incomplete);
    }

    void closeWithBuffersOut()
    {
        const Bytes dump = SysEx(60000);
        for (int i = 0; i < 5; ++i)
            out->SendLong(dump.data(), static_cast<std::uint16_t>(dump.size()));
        QVERIFY(WaitFor([&] { return !received.empty(); }));
        in->Stop();
        in->Close(); // buffers are with the driver and events wait in the queue
        QVERIFY(in->IsClosed());
        out->Close(); // messages still queued
        QVERIFY(out->IsClosed());
        QCOMPARE(out->PendingLongCount(), std::size_t{0});
        // Both ports open again and work.
        received.clear();
        QVERIFY(in->Open());
        in->Start();
        QVERIFY(out->Open());
        out->SendShort(0xC0, 0x05, 0);
        QVERIFY(WaitFor([&] { return !shorts.empty() && shorts.back() == 0x05C0u; }));
    }

    void secondOpenOfTheInputIsRefusedWithAReason()
    {
        TMidiInput second;
        second.SetDeviceID(0);
        QVERIFY(!second.Open());
        QCOMPARE(second.LastResult(), MMSYSERR_ALLOCATED);
        QCOMPARE(QString::fromStdString(service->LastOpenError()),
                 QString("The Loopback input is already open."));
        QVERIFY(second.IsClosed());
    }

    void mapperForwardsToLoopback()
    {
        out->Close();
        out->SetDeviceID(-1);
        QCOMPARE(out->Technology(), MOD_MAPPER);
        QVERIFY(out->Open());
        out->SendShort(0xB0, 0x07, 0x40);
        QVERIFY(WaitFor([&] { return !shorts.empty(); }));
        QCOMPARE(shorts.back(), 0x4007B0u);
    }
};

QTEST_GUILESS_MAIN(TestLoopback)
#include "tst_loopback.moc"
