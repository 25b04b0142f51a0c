#include "Circbuf.h"
#include "Notice.h"
#include "Wait.h"
#include "midshare.h"

#include <QTest>

#include <thread>
#include <vector>

using namespace midisvc;

namespace {
// Must differ from every notice the callback posts, or Posted would take a real notice for the end
// of the list.
constexpr std::uint32_t Sentinel = 4242;
}

// The driver callback: what it queues and which notice it posts, fired from another thread
// as a driver would.
class TestCallback : public QObject
{
    Q_OBJECT

    std::vector<notice::TMessage> received;
    notice::HWND window = notice::NoWindow;
    TEventRing* ring = nullptr;
    TDriverLink link{};
    MIDIHDR header{};

    // The target travels as the instance number, the way a driver hands it back, so a null target
    // arrives as 0.
    static void Fire(TDriverLink* target, std::uint32_t message, std::uintptr_t p1,
                     std::uintptr_t p2)
    {
        std::thread([=] {
            MidiDriverCallback(nullptr, message, reinterpret_cast<std::uintptr_t>(target), p1, p2);
        }).join();
    }

    // Everything the callback posted, up to a sentinel posted after it (notices keep order).
    std::vector<notice::TMessage> Posted()
    {
        if (!notice::PostMessageA(window, Sentinel, 0, 0) ||
            !WaitFor([&] { return !received.empty() && received.back().Msg == Sentinel; }))
            QTest::qFail("the notice posted last never arrived", __FILE__, __LINE__);
        auto out = received;
        // qFail records the failure but does not leave this function, so the list can still be
        // empty here.
        if (!out.empty())
            out.pop_back();
        // Cleared so that the next call returns only what was posted since this one.
        received.clear();
        return out;
    }

private slots:
    // The link is rebuilt for each test and row, so a LongOnly or Returns set by one does not
    // reach the next.
    void init()
    {
        received.clear();
        window = notice::AllocateHWnd([this](notice::TMessage& m) { received.push_back(m); });
        QVERIFY(window != notice::NoWindow);
        ring = RingCreate(4);
        link = TDriverLink{ring, window, false};
    }
    void cleanup()
    {
        notice::DeallocateHWnd(window);
        RingFree(ring);
    }

    void queuesAndAnnounces_data()
    {
        // Short messages are packed with the status in the low byte: 0x643C90 is 90 3C 64.
        QTest::addColumn<std::uint32_t>("message");
        QTest::addColumn<std::uint32_t>("param1"); // 1: the test's header
        QTest::addColumn<bool>("longOnly");
        QTest::addColumn<bool>("queued");
        QTest::addRow("note on") << MIM_DATA << 0x643C90u << false << true;
        QTest::addRow("active sensing") << MIM_DATA << 0xFEu << false << false;
        QTest::addRow("timing clock") << MIM_DATA << 0xF8u << false << false;
        QTest::addRow("active sensing, long only") << MIM_DATA << 0xFEu << true << false;
        QTest::addRow("timing clock, long only") << MIM_DATA << 0xF8u << true << false;
        // The low byte alone would look like the clock. This row requires the filter to compare
        // the whole message, since 0x01F8 has to be queued while 0xF8 is not.
        QTest::addRow("F8 with data is not the clock") << MIM_DATA << 0x01F8u << false << true;
        QTest::addRow("short, long only") << MIM_DATA << 0x643C90u << true << false;
        QTest::addRow("long data") << MIM_LONGDATA << 1u << false << true;
        QTest::addRow("long data, long only") << MIM_LONGDATA << 1u << true << true;
        QTest::addRow("long error, long only") << MIM_LONGERROR << 1u << true << true;
        QTest::addRow("input opened") << MIM_OPEN << 0u << false << false;
        QTest::addRow("input closed") << MIM_CLOSE << 0u << false << false;
        QTest::addRow("output opened") << MOM_OPEN << 0u << false << false;
        QTest::addRow("unknown") << 12345u << 0u << false << false;
    }
    void queuesAndAnnounces()
    {
        QFETCH(std::uint32_t, message);
        QFETCH(std::uint32_t, param1);
        QFETCH(bool, longOnly);
        QFETCH(bool, queued);
        link.LongOnly = longOnly;
        // A row is built without the header's address, so 1 is swapped for it here. No short
        // message in the table has the value 1.
        const std::uintptr_t p1 = param1 == 1 ? reinterpret_cast<std::uintptr_t>(&header) : param1;
        Fire(&link, message, p1, 1234);
        const auto posted = Posted();
        // Entry and notice go together: a queued event posts exactly one notice, and an ignored
        // one leaves neither.
        QCOMPARE(RingCount(ring), std::uint16_t(queued ? 1 : 0));
        QCOMPARE(posted.size(), std::size_t(queued ? 1 : 0));
        if (!queued)
            return;
        QCOMPARE(posted[0].Msg, NoticeEventsArrived);
        TRingEntry e{};
        QVERIFY(RingPeek(ring, e));
        QCOMPARE(e.Timestamp, 1234u);
        if (message == MIM_DATA) {
            QCOMPARE(e.ShortMessage, param1);
            QVERIFY(!e.LongHeader);
        } else {
            // A buffer returned with an error stays marked as cut short in the queue.
            QCOMPARE(e.ShortMessage, message == MIM_LONGERROR ? RingLongCut : 0u);
            QCOMPARE(e.LongHeader, &header);
        }
    }

    // A burst is announced by its first event; once the port has rearmed the ring (as it does
    // before it drains), the next event announces a new one, also while entries are queued.
    void oneNoticePerBurst()
    {
        for (int i = 0; i < 2; ++i)
            Fire(&link, MIM_DATA, 0x90, 0);
        auto posted = Posted();
        QCOMPARE(posted.size(), std::size_t{1});
        QCOMPARE(posted[0].Msg, NoticeEventsArrived);
        Fire(&link, MIM_LONGDATA, reinterpret_cast<std::uintptr_t>(&header), 0);
        QCOMPARE(Posted().size(), std::size_t{0});
        RingRearm(ring);
        Fire(&link, MIM_DATA, 0x90, 0);
        posted = Posted();
        QCOMPARE(posted.size(), std::size_t{1});
        QCOMPARE(posted[0].Msg, NoticeEventsArrived);
        QCOMPARE(RingCount(ring), std::uint16_t{4});
    }

    // The driver lost events before they were whole: the port hears of it as of a dropped
    // one, and nothing is queued.
    void driverLossIsToldAsALostEvent()
    {
        Fire(&link, MIM_ERROR, 0xF4, 1234);
        const auto posted = Posted();
        QCOMPARE(posted.size(), std::size_t{1});
        QCOMPARE(posted[0].Msg, NoticeQueueFull);
        QCOMPARE(RingCount(ring), std::uint16_t{0});
        QCOMPARE(RingTakeRefused(ring), 1u); // counted with the queue's own losses
    }

    void fullRingPostsQueueFull()
    {
        TEventRing* returns = RingCreate(2);
        link.Returns = returns;
        for (int i = 0; i < 4; ++i)
            Fire(&link, MIM_DATA, 0x90, 0);
        QCOMPARE(Posted().size(), std::size_t{1});
        Fire(&link, MIM_LONGDATA, reinterpret_cast<std::uintptr_t>(&header), 0);
        const auto posted = Posted();
        QCOMPARE(posted.size(), std::size_t{1});
        QCOMPARE(posted[0].Msg, NoticeQueueFull);
        QCOMPARE(posted[0].WParam, std::uintptr_t{0});
        QCOMPARE(posted[0].LParam, std::uintptr_t{0});
        QCOMPARE(RingCount(ring), std::uint16_t{4});
        TRingEntry e{};
        QVERIFY(RingPeek(ring, e));
        QVERIFY(!e.LongHeader); // the queued entries are untouched
        // The dropped event's buffer waits for the port to hand it back.
        QVERIFY(RingPeek(returns, e));
        QCOMPARE(e.LongHeader, &header);
        link.Returns = nullptr;
        RingFree(returns);
    }

    // In a flood the window hears of the first loss only; the ring counts them all, and the
    // first after the count was taken is announced again.
    void lossesAreCountedAndAnnouncedOnce()
    {
        for (int i = 0; i < 4; ++i)
            Fire(&link, MIM_DATA, 0x90, 0);
        (void)Posted();
        // The ring already holds its four entries, so all five are refused: one notice, a count of
        // 5, and 0 when the count is taken again.
        for (int i = 0; i < 5; ++i)
            Fire(&link, MIM_DATA, 0x90, 0);
        auto posted = Posted();
        QCOMPARE(posted.size(), std::size_t{1});
        QCOMPARE(posted[0].Msg, NoticeQueueFull);
        QCOMPARE(RingTakeRefused(ring), 5u);
        QCOMPARE(RingTakeRefused(ring), 0u);
        // The ring is still full. Taking the count is what allows a new notice, not room in the
        // ring.
        Fire(&link, MIM_DATA, 0x90, 0);
        posted = Posted();
        QCOMPARE(posted.size(), std::size_t{1});
        QCOMPARE(posted[0].Msg, NoticeQueueFull);
        QCOMPARE(RingTakeRefused(ring), 1u);
    }

    void longDoneReachesAnOutputLink()
    {
        // An output link has no ring. The done report needs only the window, and the header's
        // address travels in LParam.
        TDriverLink output{nullptr, window, false};
        Fire(&output, MOM_DONE, reinterpret_cast<std::uintptr_t>(&header), 0);
        const auto posted = Posted();
        QCOMPARE(posted.size(), std::size_t{1});
        QCOMPARE(posted[0].Msg, NoticeLongDone);
        QCOMPARE(posted[0].WParam, std::uintptr_t{0});
        QCOMPARE(posted[0].LParam, reinterpret_cast<std::uintptr_t>(&header));
    }

    void missingLinkOrQueueDoesNothing()
    {
        Fire(nullptr, MIM_DATA, 0x90, 0);
        // The 1 is no valid address, so the callback has to give up on the null link before it
        // uses the parameter as a header.
        Fire(nullptr, MOM_DONE, 1, 0);
        TDriverLink noQueue{nullptr, window, false};
        Fire(&noQueue, MIM_LONGDATA, reinterpret_cast<std::uintptr_t>(&header), 0);
        // Posted still waits for its own sentinel, so an empty result means that nothing was
        // posted, not that the window is deaf.
        QCOMPARE(Posted().size(), std::size_t{0});
    }

    void headerOwnsItsBlocks()
    {
        // Size 0 allocates neither block. Otherwise the header points at the buffer, carries its
        // length and starts with no flags set.
        TMyMidiHdr empty(0);
        QVERIFY(!empty.Header);
        QVERIFY(!empty.Buffer);
        TMyMidiHdr hdr(1000);
        QVERIFY(hdr.Header && hdr.Buffer);
        QCOMPARE(hdr.Header->lpData, hdr.Buffer);
        QCOMPARE(hdr.Header->dwBufferLength, 1000u);
        QCOMPARE(hdr.Header->dwFlags, 0u);
    }
};

// Creates a core application without a display; its event loop is what WaitFor pumps.
QTEST_GUILESS_MAIN(TestCallback)
#include "tst_callback.moc"
