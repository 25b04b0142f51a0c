// The lock-free ring between the JACK process thread and ours: records written on one
// thread arrive whole and in order on the other, across the end of the storage.
#include "JackByteRing.h"

#include <QtTest>

#include <thread>

using trevlo::jack::JackByteRing;

class TestJackByteRing : public QObject
{
    Q_OBJECT

private slots:
    void writesAllOrNothing()
    {
        JackByteRing ring(8);
        const std::uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        QVERIFY(ring.Write(bytes, 5));
        QVERIFY(!ring.Write(bytes, 4)); // 3 free: nothing of it goes in
        QCOMPARE(ring.Used(), std::size_t(5));
        ring.Consume(5);
        QVERIFY(ring.Write(bytes, 2, bytes + 2, 6)); // across the end of the storage
        std::uint8_t out[8] = {};
        ring.Peek(0, out, 8);
        QVERIFY(std::equal(out, out + 8, bytes));
        QCOMPARE(ring.Free(), std::size_t(0));
    }

    void recordsCrossThreadsWholeAndInOrder()
    {
        // Records of 4 to 299 bytes: a length byte pair, a sequence number, a fill.
        constexpr std::uint32_t records = 200000;
        JackByteRing ring(4096);
        std::thread producer([&] {
            std::uint8_t body[300];
            for (std::uint32_t n = 0; n < records;) {
                const std::size_t size = 4 + (n * 37) % 296;
                std::memcpy(body, &n, sizeof n);
                std::memset(body + sizeof n, static_cast<int>(n & 0xFF), size - sizeof n);
                const std::uint8_t header[2] = {static_cast<std::uint8_t>(size & 0xFF),
                                                static_cast<std::uint8_t>(size >> 8)};
                if (ring.Write(header, 2, body, size))
                    ++n;
                else
                    std::this_thread::yield();
            }
        });
        std::uint32_t expected = 0;
        bool ok = true;
        while (expected < records && ok) {
            if (ring.Used() < 2) {
                std::this_thread::yield();
                continue;
            }
            std::uint8_t header[2];
            ring.Peek(0, header, 2);
            const std::size_t size = header[0] | (header[1] << 8);
            std::uint8_t body[300];
            ring.Peek(2, body, size);
            std::uint32_t n = 0;
            std::memcpy(&n, body, sizeof n);
            ok = n == expected && size == 4 + (n * 37) % 296;
            for (std::size_t i = sizeof n; ok && i < size; ++i)
                ok = body[i] == (n & 0xFF);
            ring.Consume(2 + size);
            ++expected;
        }
        producer.join();
        QVERIFY2(ok, qPrintable(QString("record %1 came wrong").arg(expected - 1)));
    }
};

QTEST_APPLESS_MAIN(TestJackByteRing)
#include "tst_jack_byte_ring.moc"
