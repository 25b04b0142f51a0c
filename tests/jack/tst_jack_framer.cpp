// How the byte stream of the output is cut into JACK MIDI events.
#include "JackEventFramer.h"

#include <QtTest>

#include <vector>

using trevlo::jack::JackEventFramer;
using Bytes = std::vector<std::uint8_t>;

// Holds its own copy of an event's bytes, so comparing results does not depend on the framer's
// storage. Equality covers the bytes and the sysex flag, and a chunk of the right bytes with the
// wrong flag counts as different.
struct Ev
{
    Bytes bytes;
    // False by default, so the table rows can write a short message as its bytes alone and add
    // true only for SysEx chunks.
    bool sysex = false;
    bool operator==(const Ev&) const = default;
};
// QTest keeps table columns by metatype, so the types used in addColumn and QFETCH are declared
// here, at global scope.
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(std::vector<Ev>)

namespace {

// Feeds the bytes one at a time and collects the events in the order they come out. The framer is
// the caller's, so its state carries over to the next call, and a test can split one message over
// several calls. With flush false, an unfinished SysEx stays inside the framer.
std::vector<Ev> Frame(JackEventFramer& framer, const Bytes& in, bool flush = true)
{
    std::vector<Ev> out;
    // Loops because several events can be waiting at once: in F0 01 F8, both the chunk F0 01 and
    // the F8 have to come out before the bytes that follow.
    auto drain = [&] {
        while (framer.HasEvent()) {
            const auto e = framer.Front();
            out.push_back({Bytes(e.bytes, e.bytes + e.count), e.sysex});
            framer.Pop();
        }
    };
    for (const std::uint8_t b : in) {
        framer.Feed(b);
        drain();
    }
    if (flush) {
        framer.Flush();
        drain();
    }
    return out;
}

// Gives the failure text, such as "[90 3C 64], sx[F0 01 F7]", where sx marks a SysEx chunk.
QString Show(const std::vector<Ev>& events)
{
    QStringList parts;
    for (const auto& e : events) {
        QStringList bytes;
        for (const auto b : e.bytes)
            bytes << QString::asprintf("%02X", b);
        parts << (e.sysex ? "sx[" : "[") + bytes.join(' ') + "]";
    }
    return parts.join(", ");
}

} // namespace

class TestJackFramer : public QObject
{
    Q_OBJECT

private slots:
    void messagesBecomeWholeEvents_data()
    {
        QTest::addColumn<Bytes>("in");
        QTest::addColumn<std::vector<Ev>>("expected");
        using V = std::vector<Ev>;
        QTest::addRow("note on") << Bytes{0x90, 0x3C, 0x64} << V{{{0x90, 0x3C, 0x64}}};
        // The second note arrives as 3E 65 only. Its event must carry the 90 again, because a JACK
        // MIDI event has to be readable without the one before it.
        QTest::addRow("running status written out")
            << Bytes{0x90, 0x3C, 0x64, 0x3E, 0x65} << V{{{0x90, 0x3C, 0x64}}, {{0x90, 0x3E, 0x65}}};
        QTest::addRow("program change, one data byte, running")
            << Bytes{0xC0, 0x05, 0x06} << V{{{0xC0, 0x05}}, {{0xC0, 0x06}}};
        QTest::addRow("realtime inside a message goes first")
            << Bytes{0x90, 0x3C, 0xF8, 0x64} << V{{{0xF8}}, {{0x90, 0x3C, 0x64}}};
        QTest::addRow("tune request alone") << Bytes{0xF6} << V{{{0xF6}}};
        QTest::addRow("song position") << Bytes{0xF2, 0x01, 0x02} << V{{{0xF2, 0x01, 0x02}}};
        // F3 takes one data byte, 01. The 3E 65 after it would be a note if 90 were still in
        // force; here both bytes vanish.
        QTest::addRow("system common ends running status")
            << Bytes{0x90, 0x3C, 0x64, 0xF3, 0x01, 0x3E, 0x65}
            << V{{{0x90, 0x3C, 0x64}}, {{0xF3, 0x01}}};
        QTest::addRow("data bytes without status are dropped") << Bytes{0x3C, 0x64} << V{};
        QTest::addRow("F7 without SysEx is dropped") << Bytes{0xF7} << V{};
        QTest::addRow("small SysEx in one event")
            << Bytes{0xF0, 0x01, 0x02, 0xF7} << V{{{0xF0, 0x01, 0x02, 0xF7}, true}};
        QTest::addRow("realtime inside SysEx splits it around")
            << Bytes{0xF0, 0x01, 0xF8, 0x02, 0xF7}
            << V{{{0xF0, 0x01}, true}, {{0xF8}}, {{0x02, 0xF7}, true}};
        // The cut chunk ends without F7: the framer passes on what came and adds no end byte of
        // its own.
        QTest::addRow("status byte cuts a SysEx")
            << Bytes{0xF0, 0x01, 0x02, 0x90, 0x3C, 0x64}
            << V{{{0xF0, 0x01, 0x02}, true}, {{0x90, 0x3C, 0x64}}};
        QTest::addRow("new F0 cuts a SysEx") << Bytes{0xF0, 0x01, 0xF0, 0x02, 0xF7}
                                             << V{{{0xF0, 0x01}, true}, {{0xF0, 0x02, 0xF7}, true}};
        QTest::addRow("SysEx ends running status")
            << Bytes{0x90, 0x3C, 0x64, 0xF0, 0x01, 0xF7, 0x3E, 0x65}
            << V{{{0x90, 0x3C, 0x64}}, {{0xF0, 0x01, 0xF7}, true}};
    }
    void messagesBecomeWholeEvents()
    {
        QFETCH(Bytes, in);
        QFETCH(std::vector<Ev>, expected);
        JackEventFramer framer;
        const auto got = Frame(framer, in);
        QVERIFY2(got == expected, qPrintable("got " + Show(got) + ", expected " + Show(expected)));
    }

    void longSysexGoesInChunksOfAtMost4096()
    {
        // The data bytes are masked to 7 bits, since one of 0x80 or above would be a status byte
        // and cut the SysEx. The loop stops before the last byte, which becomes F7.
        Bytes in(10000);
        in.front() = 0xF0;
        for (std::size_t i = 1; i + 1 < in.size(); ++i)
            in[i] = static_cast<std::uint8_t>(i & 0x7F);
        in.back() = 0xF7;
        JackEventFramer framer;
        const auto got = Frame(framer, in);
        QCOMPARE(got.size(), std::size_t(3));
        QCOMPARE(got[0].bytes.size(), std::size_t(4096));
        QCOMPARE(got[1].bytes.size(), std::size_t(4096));
        QCOMPARE(got[2].bytes.size(), std::size_t(10000 - 8192));
        Bytes joined;
        // The middle chunk has neither F0 nor F7, yet must be flagged as SysEx. Joining the chunks
        // shows that nothing is lost, repeated or added at the seams.
        for (const auto& e : got) {
            QVERIFY(e.sysex);
            joined.insert(joined.end(), e.bytes.begin(), e.bytes.end());
        }
        QVERIFY(joined == in);
    }

    void flushLetsTheSysexSoFarGoAndItContinues()
    {
        JackEventFramer framer;
        auto first = Frame(framer, {0xF0, 0x01, 0x02}, false);
        QVERIFY(first.empty()); // more may follow at once: wait for it
        first = Frame(framer, {}, true);
        QVERIFY(first == (std::vector<Ev>{{{0xF0, 0x01, 0x02}, true}}));
        // After a flush the framer still knows that it is inside a SysEx. Otherwise 03 and F7
        // would be dropped, as in the rows for stray bytes above.
        const auto rest = Frame(framer, {0x03, 0xF7});
        QVERIFY(rest == (std::vector<Ev>{{{0x03, 0xF7}, true}}));
    }

    void halfMessageWaitsForItsDataAcrossFeeds()
    {
        JackEventFramer framer;
        // Frame flushes here too, but a flush lets only SysEx go: the half note stays until 64
        // completes it.
        QVERIFY(Frame(framer, {0x90, 0x3C}).empty());
        QVERIFY(framer.Partial());
        QVERIFY(Frame(framer, {0x64}) == (std::vector<Ev>{{{0x90, 0x3C, 0x64}}}));
        QVERIFY(!framer.Partial());
    }

    void resetForgetsEverything()
    {
        JackEventFramer framer;
        (void)Frame(framer, {0x90, 0x3C, 0x64, 0xF0, 0x01}, false);
        // At this point F0 01 is still held back in an open SysEx, as the call above did not
        // flush.
        framer.Reset();
        QVERIFY(!framer.HasEvent());
        QVERIFY(Frame(framer, {0x3E, 0x65, 0xF7}).empty()); // no running status, no SysEx
    }
};

QTEST_APPLESS_MAIN(TestJackFramer)
#include "tst_jack_framer.moc"
