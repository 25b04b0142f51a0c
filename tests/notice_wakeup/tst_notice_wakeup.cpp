// A notice posted while the UI thread is taking the previous wake-up must still wake it.
// A lost wake-up leaves every later notice of that window undelivered: an input port then
// never hands its buffers back and the input stops for good.

#include "Notice.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTest>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

class TestNoticeWakeup : public QObject
{
    Q_OBJECT

private slots:
    void everyNoticeArrivesWhilePostsRaceTheWakeup()
    {
        std::atomic<std::uint64_t> delivered{0};
        const notice::HWND window =
            notice::AllocateHWnd([&](notice::TMessage&) { delivered.fetch_add(1); });
        QVERIFY(window != notice::NoWindow);

        // Pairs of posts with a short random gap between them, so that the second lands at
        // every point of the UI thread's handling of the first one's wake-up; then wait until
        // both are delivered before the next pair.
        constexpr int Pairs = 20000;
        std::atomic<bool> stalled{false};
        std::atomic<int> pairsDone{0};
        std::thread producer([&] {
            std::mt19937 random(7);
            std::uniform_int_distribution<int> gap(0, 3000);
            for (int i = 0; i < Pairs && !stalled; ++i) {
                notice::PostMessageA(window, 1, 0, 0);
                for (int spin = gap(random); spin > 0; --spin)
                    std::atomic_signal_fence(std::memory_order_seq_cst);
                notice::PostMessageA(window, 2, 0, 0);
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (delivered.load() < std::uint64_t(2 * (i + 1))) {
                    if (std::chrono::steady_clock::now() > deadline) {
                        stalled = true;
                        break;
                    }
                    std::this_thread::yield();
                }
                pairsDone = i + 1;
            }
        });
        QDeadlineTimer limit(500000);
        while ((pairsDone < Pairs && !stalled) && !limit.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        stalled = stalled || pairsDone < Pairs;
        producer.join();
        notice::DeallocateHWnd(window);
        QVERIFY2(!stalled,
                 qPrintable(QStringLiteral("notices stopped arriving after %1 of %2 pairs")
                                .arg(pairsDone.load())
                                .arg(Pairs)));
        QCOMPARE(delivered.load(), std::uint64_t(2 * Pairs));
    }
};

QTEST_GUILESS_MAIN(TestNoticeWakeup)
#include "tst_notice_wakeup.moc"
