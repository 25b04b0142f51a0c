/*
 * Drives the ring from a single thread through its free functions and checks the position fields
 * directly, so results depend on the order of calls and not on timing. Putting advances the write
 * position, peeking copies the oldest entry out, and dropping is what removes it, so a reader
 * needs both calls in that order. Entries carry values derived from a running number, which lets a
 * case tell a lost, repeated or mixed-up entry from the right one.
 */
#include "Circbuf.h"
#include "midshare.h"

#include <QTest>

// The ring between the driver thread and the UI thread, on one thread: edges and order.
class TestRing : public QObject
{
    Q_OBJECT

private:
    // The second field is three times the first, so a slot holding parts of two entries is
    // noticed: Entry(5) is {5, 15, nullptr}.
    static TRingEntry Entry(std::uint32_t n) { return TRingEntry{n, n * 3, nullptr}; }

private slots:
    void capacityEdgeRefusesOneMore()
    {
        TEventRing* ring = RingCreate(1024);
        QVERIFY(ring);
        for (std::uint32_t i = 0; i < 1024; ++i)
            QVERIFY2(RingPut(ring, Entry(i)), qPrintable(QString("put %1 refused").arg(i)));
        TRingEntry* const write = ring->WritePos;
        TRingEntry* const read = ring->ReadPos;
        QVERIFY(!RingPut(ring, Entry(9999)));
        QCOMPARE(RingCount(ring), std::uint16_t{1024});
        QCOMPARE(ring->WritePos, write);
        QCOMPARE(ring->ReadPos, read);
        QCOMPARE(write, ring->StorageStart); // full: both positions meet
        for (std::uint32_t i = 0; i < 1024; ++i) {
            TRingEntry e{};
            QVERIFY(RingPeek(ring, e));
            QCOMPARE(e.Timestamp, i);
            QVERIFY(RingDrop(ring));
        }
        // After 1024 drops both positions stand at the start again, exactly as they did when the
        // ring was full, so only the count tells full from empty.
        QCOMPARE(ring->WritePos, ring->StorageStart);
        QCOMPARE(ring->ReadPos, ring->StorageStart);
        QCOMPARE(RingCount(ring), std::uint16_t{0});
        RingFree(ring);
    }

    void wrapAroundKeepsOrder_data()
    {
        QTest::addColumn<int>("capacity");
        QTest::addColumn<int>("batch");
        QTest::addRow("capacity 1") << 1 << 1;
        QTest::addRow("capacity 7, batches of 3") << 7 << 3;
        QTest::addRow("capacity 1024, batches of 1000") << 1024 << 1000;
        QTest::addRow("largest capacity") << int(MaxRingCapacity) << 1000;
    }
    void wrapAroundKeepsOrder()
    {
        QFETCH(int, capacity);
        QFETCH(int, batch);
        TEventRing* ring = RingCreate(static_cast<std::uint16_t>(capacity));
        QVERIFY(ring);
        std::uint32_t next = 0;
        std::uint32_t expected = 0;
        // With capacity 7 and batches of 3, twenty rounds send 60 entries through 7 slots; the
        // third batch is the first to wrap, with entry 7 landing in slot 0.
        for (int round = 0; round < 20; ++round) {
            for (int i = 0; i < batch; ++i)
                QVERIFY(RingPut(ring, Entry(next++)));
            for (int i = 0; i < batch; ++i) {
                TRingEntry e{};
                QVERIFY(RingPeek(ring, e));
                QCOMPARE(e.Timestamp, expected);
                QCOMPARE(e.ShortMessage, expected * 3);
                QVERIFY(RingDrop(ring));
                ++expected;
            }
            // StorageEnd is one past the last slot, so a position that reaches it must already
            // have gone back to the start.
            QVERIFY(ring->WritePos >= ring->StorageStart && ring->WritePos < ring->StorageEnd);
            QVERIFY(ring->ReadPos >= ring->StorageStart && ring->ReadPos < ring->StorageEnd);
        }
        RingFree(ring);
    }

    void peekTwiceYieldsTheSameEntry()
    {
        TEventRing* ring = RingCreate(4);
        QVERIFY(RingPut(ring, Entry(5)));
        QVERIFY(RingPut(ring, Entry(6)));
        TRingEntry a{}, b{};
        QVERIFY(RingPeek(ring, a));
        QVERIFY(RingPeek(ring, b));
        QCOMPARE(a.Timestamp, 5u);
        QCOMPARE(b.Timestamp, 5u);
        QCOMPARE(RingCount(ring), std::uint16_t{2});
        RingFree(ring);
    }

    void emptyRingAnswersFalse()
    {
        TEventRing* ring = RingCreate(3);
        TRingEntry e{77, 78, nullptr};
        QVERIFY(!RingPeek(ring, e));
        QCOMPARE(e.Timestamp, 77u); // untouched
        QVERIFY(!RingDrop(ring));
        QCOMPARE(ring->ReadPos, ring->StorageStart);
        QCOMPARE(RingCount(ring), std::uint16_t{0});
        RingFree(ring);
        RingFree(nullptr);
        QCOMPARE(RingCount(nullptr), std::uint16_t{0});
    }

    void capacityOutsideOneBlockIsRefused()
    {
        QVERIFY(!RingCreate(0));
        QVERIFY(!RingCreate(static_cast<std::uint16_t>(MaxRingCapacity + 1)));
    }
};

QTEST_GUILESS_MAIN(TestRing)
#include "tst_ring.moc"
