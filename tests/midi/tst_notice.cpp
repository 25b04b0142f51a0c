#include "Notice.h"
#include "Wait.h"

#include <QDeadlineTimer>
#include <QTest>

#include <array>
#include <atomic>
#include <chrono>
#include <numeric>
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

    // Several posters released together land their posts right while the UI thread takes the
    // wake-up of the first one. A wake-up lost there leaves the window believing one is on its
    // way, so no later post wakes it either: the round's notices are never delivered.
    void noWakeUpIsLostToRacingPosters()
    {
        constexpr int posterCount = 3;
        constexpr int rounds = 20000;
        std::atomic<int> delivered{0};
        const notice::HWND w = notice::AllocateHWnd(
            [&](notice::TMessage&) { delivered.fetch_add(1, std::memory_order_release); });
        QVERIFY(w != notice::NoWindow);
        std::atomic<int> round{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> posters;
        for (int t = 0; t < posterCount; ++t)
            posters.emplace_back([&, t] {
                std::uint32_t seed = 2654435761u * static_cast<std::uint32_t>(t + 1);
                for (int r = 1; r <= rounds; ++r) {
                    while (round.load(std::memory_order_acquire) < r)
                        if (stop.load())
                            return;
                    seed = seed * 1664525u + 1013904223u;
                    for (std::uint32_t spin = (seed >> 22) * 4; spin > 0; --spin)
                        std::atomic_signal_fence(std::memory_order_seq_cst);
                    notice::PostMessageA(w, 1, static_cast<std::uintptr_t>(t), 0);
                }
            });
        bool stranded = false;
        for (int r = 1; r <= rounds && !stranded; ++r) {
            round.store(r, std::memory_order_release);
            QDeadlineTimer deadline(10000);
            while (delivered.load(std::memory_order_acquire) < r * posterCount) {
                if (deadline.hasExpired()) {
                    stranded = true;
                    break;
                }
                QCoreApplication::processEvents(QEventLoop::AllEvents);
            }
        }
        stop = true;
        for (auto& p : posters)
            p.join();
        QVERIFY2(!stranded, qPrintable(QStringLiteral("%1 of %2 notices delivered")
                                           .arg(delivered.load())
                                           .arg(posterCount * rounds)));
        notice::DeallocateHWnd(w);
    }

    void deallocatedWindowDropsNotices()
    {
        int delivered = 0;
        const notice::HWND w = notice::AllocateHWnd([&](notice::TMessage&) { ++delivered; });
        QVERIFY(notice::PostMessageA(w, 1, 0, 0));
        notice::DeallocateHWnd(w);
        QVERIFY(!notice::PostMessageA(w, 2, 0, 0));
        // A new window may reuse the slot; the old handle still names nothing.
        int fresh = 0;
        const notice::HWND w2 = notice::AllocateHWnd([&](notice::TMessage&) { ++fresh; });
        QVERIFY(w2 != w);
        QVERIFY(!notice::PostMessageA(w, 3, 0, 0));
        QVERIFY(notice::PostMessageA(w2, 4, 0, 0));
        QVERIFY(WaitFor([&] { return fresh == 1; }));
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
        QTest::qWait(50);
        QCOMPARE(delivered, 1);
    }

    void handlerPumpingEventsKeepsOrder_data()
    {
        QTest::addColumn<int>("count");
        QTest::addRow("a few") << 5;
        QTest::addRow("more than one delivery holds") << 6000;
    }
    void handlerPumpingEventsKeepsOrder()
    {
        QFETCH(int, count);
        const auto total = static_cast<std::size_t>(count);
        std::vector<std::uintptr_t> got;
        const notice::HWND w = notice::AllocateHWnd([&](notice::TMessage& m) {
            got.push_back(m.LParam);
            if (m.LParam == 0) // like a handler that waits for the rest of a dump
                WaitFor([&] { return got.size() >= total; }, 20000);
        });
        std::thread([&] {
            for (std::uintptr_t i = 0; i < total; ++i)
                (void)notice::PostMessageA(w, 1, 0, i);
        }).join();
        QVERIFY(WaitFor([&] { return got.size() == total; }));
        std::vector<std::uintptr_t> expected(total);
        std::iota(expected.begin(), expected.end(), std::uintptr_t{0});
        QCOMPARE(got, expected);
        notice::DeallocateHWnd(w);
    }

    // Notices that keep coming while they are delivered, or handlers that take their time,
    // must not hold the event loop: other queued work runs before the last notice is handled,
    // and the notices still come one at a time in posting order.
    void deliveryLetsTheEventLoopRun_data()
    {
        QTest::addColumn<bool>("repost");
        QTest::addColumn<int>("sleepUs");
        QTest::addRow("each notice posts the next") << true << 0;
        QTest::addRow("slow handler") << false << 1000;
    }
    void deliveryLetsTheEventLoopRun()
    {
        QFETCH(bool, repost);
        QFETCH(int, sleepUs);
        constexpr std::uintptr_t total = 2000;
        std::vector<std::uintptr_t> got;
        std::size_t deliveredWhenLoopRan = 0;
        bool loopRan = false;
        QObject context;
        notice::HWND w = notice::NoWindow;
        w = notice::AllocateHWnd([&](notice::TMessage& m) {
            got.push_back(m.LParam);
            if (m.LParam == 0)
                QMetaObject::invokeMethod(
                    &context,
                    [&] {
                        loopRan = true;
                        deliveredWhenLoopRan = got.size();
                    },
                    Qt::QueuedConnection);
            if (repost && m.LParam + 1 < total)
                QVERIFY(notice::PostMessageA(w, 1, 0, m.LParam + 1));
            if (sleepUs > 0)
                QThread::usleep(static_cast<unsigned long>(sleepUs));
        });
        const std::uintptr_t posted = repost ? 1 : total;
        for (std::uintptr_t i = 0; i < posted; ++i)
            QVERIFY(notice::PostMessageA(w, 1, 0, i));
        QVERIFY(WaitFor([&] { return got.size() == total; }, 60000));
        QVERIFY(loopRan);
        QVERIFY2(deliveredWhenLoopRan < total,
                 qPrintable(QStringLiteral("other work ran only after all %1 notices").arg(total)));
        std::vector<std::uintptr_t> expected(total);
        std::iota(expected.begin(), expected.end(), std::uintptr_t{0});
        QCOMPARE(got, expected);
        notice::DeallocateHWnd(w);
    }

    void fullQueueRefusesAndCounts()
    {
        int delivered = 0;
        const notice::HWND w = notice::AllocateHWnd([&](notice::TMessage&) { ++delivered; });
        const auto before = notice::RefusedNotices();
        int accepted = 0;
        for (std::uint32_t i = 0; i < notice::NoticeQueueCapacity + 10; ++i)
            accepted += notice::PostMessageA(w, 1, 0, 0) ? 1 : 0;
        QCOMPARE(accepted, int(notice::NoticeQueueCapacity));
        QCOMPARE(notice::RefusedNotices() - before, std::uint64_t{10});
        QVERIFY(WaitFor([&] { return delivered == accepted; }));
        QVERIFY(notice::PostMessageA(w, 1, 0, 0)); // room again once drained
        notice::DeallocateHWnd(w);
    }
};

QTEST_GUILESS_MAIN(TestNotice)
#include "tst_notice.moc"
