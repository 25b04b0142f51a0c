/*
 * Checks the notice queue by posting to windows whose handlers are lambdas that write to locals of
 * the running test. Posting only queues a notice; the handler runs later, when the test thread
 * processes events inside WaitFor or qWait. Each test relies on that gap: it fills the queue, or
 * removes the window, before letting anything be delivered. Since handlers and checks share one
 * thread, the counters and vectors they share need no lock.
 */
#include "Notice.h"
#include "Wait.h"

#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

// Notification windows: delivery on the UI thread, in posting order, from any thread, and
// nothing delivered to (or crashing on) a window that is gone.
class TestNotice : public QObject
{
    Q_OBJECT

private slots:
    void keepsOrderFromOtherThreads_data()
    {
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("perThread");
        QTest::addRow("one thread") << 1 << 5000;
        QTest::addRow("four threads") << 4 << 1500;
    }
    void keepsOrderFromOtherThreads()
    {
        QFETCH(int, threads);
        QFETCH(int, perThread);
        std::vector<std::vector<std::uintptr_t>> got(static_cast<std::size_t>(threads));
        bool offThread = false;
        int total = 0;
        const notice::HWND w = notice::AllocateHWnd([&](notice::TMessage& m) {
            offThread |= QThread::currentThread() != qApp->thread();
            // WParam carries the poster's index and LParam its running number, so each poster gets
            // its own sequence. Order is checked within a poster only; how the posters interleave
            // is left open.
            got[m.WParam].push_back(m.LParam);
            ++total;
        });
        QVERIFY(w != notice::NoWindow);
        std::vector<std::thread> posters;
        std::atomic<int> refused{0};
        for (int t = 0; t < threads; ++t)
            posters.emplace_back([&, t] {
                for (int i = 0; i < perThread; ++i)
                    if (!notice::PostMessageA(w, 1, static_cast<std::uintptr_t>(t),
                                              static_cast<std::uintptr_t>(i)))
                        ++refused;
            });
        // Joining blocks this thread, so no notice is delivered until every post is made. The
        // queue must therefore hold the whole load, up to 4 * 1500 = 6000 notices, for refused to
        // stay 0.
        for (auto& p : posters)
            p.join();
        QCOMPARE(refused.load(), 0);
        QVERIFY(WaitFor([&] { return total == threads * perThread; }));
        QVERIFY(!offThread);
        for (const auto& seq : got) {
            QCOMPARE(seq.size(), std::size_t(perThread));
            for (std::size_t i = 0; i < seq.size(); ++i)
                QCOMPARE(seq[i], std::uintptr_t(i));
        }
        notice::DeallocateHWnd(w);
    }

    void deallocatedWindowDropsNotices()
    {
        int delivered = 0;
        const notice::HWND w = notice::AllocateHWnd([&](notice::TMessage&) { ++delivered; });
        QVERIFY(notice::PostMessageA(w, 1, 0, 0));
        // The first notice is still queued here, as no events have run since it was posted.
        notice::DeallocateHWnd(w);
        QVERIFY(!notice::PostMessageA(w, 2, 0, 0));
        // A new window may reuse the slot; the old handle still names nothing.
        int fresh = 0;
        const notice::HWND w2 = notice::AllocateHWnd([&](notice::TMessage&) { ++fresh; });
        QVERIFY(w2 != w);
        QVERIFY(!notice::PostMessageA(w, 3, 0, 0));
        QVERIFY(notice::PostMessageA(w2, 4, 0, 0));
        QVERIFY(WaitFor([&] { return fresh == 1; }));
        // Checked only after the later notice reached w2, so the dropped one has had its chance to
        // show up.
        QCOMPARE(delivered, 0);
        notice::DeallocateHWnd(w2);
        notice::DeallocateHWnd(w2); // twice is harmless
        notice::DeallocateHWnd(notice::NoWindow);
        QVERIFY(!notice::PostMessageA(notice::NoWindow, 1, 0, 0));
        QVERIFY(!notice::PostMessageA(0xFFFFFFFFFFFFFFFFull, 1, 0, 0));
    }

    void handlerMayDeallocateItsOwnWindow()
    {
        int delivered = 0;
        notice::HWND w = notice::NoWindow;
        w = notice::AllocateHWnd([&](notice::TMessage&) {
            ++delivered;
            notice::DeallocateHWnd(w);
        });
        for (int i = 0; i < 10; ++i)
            QVERIFY(notice::PostMessageA(w, 1, 0, 0));
        QVERIFY(WaitFor([&] { return delivered > 0; }));
        // Nine notices were still queued when the handler removed its window; this gives them time
        // to arrive wrongly before the count is checked.
        QTest::qWait(50);
        QCOMPARE(delivered, 1);
    }

    void handlerPumpingEventsKeepsOrder()
    {
        std::vector<std::uintptr_t> got;
        const notice::HWND w = notice::AllocateHWnd([&](notice::TMessage& m) {
            // Stored before waiting: notices 1 to 4 re-enter this handler while the call for 0 is
            // still on the stack, and must land behind it.
            got.push_back(m.LParam);
            if (m.LParam == 0) // like a handler that waits for the rest of a dump
                WaitFor([&] { return got.size() >= 5; }, 5000);
        });
        std::thread([&] {
            for (std::uintptr_t i = 0; i < 5; ++i)
                notice::PostMessageA(w, 1, 0, i);
        }).join();
        QVERIFY(WaitFor([&] { return got.size() == 5; }));
        QCOMPARE(got, (std::vector<std::uintptr_t>{0, 1, 2, 3, 4}));
        notice::DeallocateHWnd(w);
    }

    void fullQueueRefusesAndCounts()
    {
        int delivered = 0;
        const notice::HWND w = notice::AllocateHWnd([&](notice::TMessage&) { ++delivered; });
        // The counter is not tied to a window, so only its growth during this test is compared.
        const auto before = notice::RefusedNotices();
        int accepted = 0;
        for (std::uint32_t i = 0; i < notice::NoticeQueueCapacity + 10; ++i)
            accepted += notice::PostMessageA(w, 1, 0, 0) ? 1 : 0;
        QCOMPARE(accepted, int(notice::NoticeQueueCapacity));
        QCOMPARE(notice::RefusedNotices() - before, std::uint64_t{10});
        QVERIFY(WaitFor([&] { return delivered == accepted; }));
        QVERIFY(notice::PostMessageA(w, 1, 0, 0)); // room again once drained
        // The last notice is still queued; dropping it keeps the handler from writing to delivered
        // after this function returns.
        notice::DeallocateHWnd(w);
    }
};

// Supplies the application object and event dispatching that qApp and the waits need, without a
// GUI.
QTEST_GUILESS_MAIN(TestNotice)
#include "tst_notice.moc"
