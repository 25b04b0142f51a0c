// Our JACK output wired into our JACK input through a real JACK server: what the output
// port is given arrives at the input port complete and in order.
#include "JackTestPorts.h"

#include <QCoreApplication>

// Each test gets a fresh pair of ports from init, so the received list and the counters start anew
// and a test can compare them with exact totals.
class TestJackLoop : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<JackTestPorts> ports;

    // Waits with the event loop running and returns false when the time is up. It is satisfied by
    // n bytes or more, so callers compare the exact size afterwards.
    bool WaitForLongBytes(std::size_t n, int ms = 120000)
    {
        return QTest::qWaitFor([&] { return ports->LongByteCount() >= n; }, ms);
    }

private slots:
    void init()
    {
        ports = std::make_unique<JackTestPorts>("TrevloLoop");
        QVERIFY2(ports->OpenOwnLoop(), "our two JACK ports could not be opened and wired");
    }
    // Qt Test runs this after a failed check as well, so the ports are closed before the next test
    // opens its own.
    void cleanup()
    {
        ports->input.Stop();
        ports->input.Close();
        ports->output.Close();
        ports.reset();
    }

    void shortMessagesArriveInOrder()
    {
        // Note on, note off, controller, program change, pressure, pitch bend, song select.
        const std::vector<std::array<std::uint8_t, 3>> sent = {
            {0x90, 0x3C, 0x64}, {0x80, 0x3C, 0x40}, {0xB3, 0x07, 0x7F}, {0xC5, 0x11, 0x00},
            {0xD2, 0x40, 0x00}, {0xE0, 0x00, 0x40}, {0xF3, 0x05, 0x00}, {0x9F, 0x7F, 0x01}};
        // Eight messages in 20 rounds make 160. Messages with fewer than two data bytes have 0 in
        // the unused places, which the packed comparison below expects to find again.
        for (int round = 0; round < 20; ++round)
            for (const auto& m : sent)
                ports->output.SendShort(m[0], m[1], m[2]);
        QVERIFY(QTest::qWaitFor([&] { return ports->ShortCount() >= sent.size() * 20; }, 60000));
        QCOMPARE(ports->ShortCount(), sent.size() * 20);
        for (std::size_t i = 0; i < ports->received.size(); ++i) {
            const auto& m = sent[i % sent.size()];
            // The status is in the lowest byte, followed by the data bytes: 90 3C 64 becomes
            // 0x643C90.
            const std::uint32_t packed = m[0] | (m[1] << 8) | (m[2] << 16);
            QCOMPARE(ports->received[i].shortMessage, packed);
        }
    }

    void sysexArrivesWholeInBuffersOfAtMost1000_data()
    {
        QTest::addColumn<int>("size");
        // The sizes lie below, at and above the 1000-byte input buffer. 2500, for example, must
        // arrive as 1000, 1000 and 500.
        for (const int size : {10, 1000, 2500, 16380, 40000, 1 << 20})
            QTest::addRow("%d bytes", size) << size;
    }
    void sysexArrivesWholeInBuffersOfAtMost1000()
    {
        QFETCH(int, size);
        const Bytes sent = SysexOf(static_cast<std::size_t>(size));
        ports->SendLongInPieces(sent);
        QVERIFY2(
            WaitForLongBytes(sent.size()),
            qPrintable(
                QString("%1 of %2 bytes arrived").arg(ports->LongByteCount()).arg(sent.size())));
        QTest::qWait(50); // nothing more may follow
        const Bytes got = ports->LongBytes();
        QCOMPARE(got.size(), sent.size());
        QVERIFY2(got == sent, "the bytes differ");
        // Every buffer but the last of the message is full: the ports' own split.
        for (std::size_t i = 0; i < ports->received.size(); ++i) {
            const auto& r = ports->received[i];
            QVERIFY(r.isLong);
            QVERIFY2(r.bytes.size() <= 1000, qPrintable(QString::number(r.bytes.size())));
            if (i + 1 < ports->received.size())
                QCOMPARE(r.bytes.size(), std::size_t(1000));
        }
        QCOMPARE(ports->queueFull, 0);
        // One completion is expected for each started block of 60000 bytes, so the sum rounds up:
        // 2500 bytes give 1, and 1 << 20 bytes give 18. Completions are waited for separately, as
        // they need not be in when the last byte arrives.
        QVERIFY(QTest::qWaitFor(
            [&] { return ports->longDone == static_cast<int>((sent.size() + 59999) / 60000); },
            30000));
    }

    void burstOf5000ShortMessagesArrivesWholeAndInOrder()
    {
        constexpr int count = 5000;
        // The two data bytes together count up to 5000 without repeating, so a lost, doubled or
        // swapped message shows at its index. For i = 1000 the message is 98 68 07, packed as
        // 0x076898. The first 128 are note ons with velocity 0 and must arrive unchanged.
        for (int i = 0; i < count; ++i)
            ports->output.SendShort(static_cast<std::uint8_t>(0x90 | (i % 16)),
                                    static_cast<std::uint8_t>(i % 128),
                                    static_cast<std::uint8_t>((i / 128) % 128));
        QVERIFY2(QTest::qWaitFor([&] { return ports->ShortCount() >= count; }, 60000),
                 qPrintable(QString("%1 arrived, the input queue overflowed %2 times")
                                .arg(ports->ShortCount())
                                .arg(ports->queueFull)));
        // The wait above ends at 5000 or more; this pause gives surplus messages time to show up
        // before the exact count.
        QTest::qWait(50);
        QCOMPARE(ports->ShortCount(), std::size_t(count));
        QCOMPARE(ports->queueFull, 0);
        for (int i = 0; i < count; ++i) {
            const std::uint32_t packed =
                (0x90u | (i % 16)) | ((i % 128u) << 8) | (((i / 128u) % 128u) << 16);
            QCOMPARE(ports->received[static_cast<std::size_t>(i)].shortMessage, packed);
        }
    }

    void sysexAndNotesKeepTheirOrder()
    {
        const Bytes sysex = SysexOf(5000);
        ports->output.SendShort(0x90, 0x30, 0x40);
        ports->SendLongInPieces(sysex);
        ports->output.SendShort(0x80, 0x30, 0x00);
        // The second note is sent last, so once both notes are in, the SysEx must be in as well.
        // With the notes at the front and back of the list, all of its buffers lie between them.
        QVERIFY(QTest::qWaitFor([&] { return ports->ShortCount() >= 2; }, 60000));
        QVERIFY(ports->received.size() >= 3);
        QCOMPARE(ports->received.front().shortMessage, 0x403090u);
        QCOMPARE(ports->received.back().shortMessage, 0x003080u);
        QVERIFY(ports->LongBytes() == sysex);
    }
};

QTEST_GUILESS_MAIN(TestJackLoop)
#include "tst_jack_loop.moc"
