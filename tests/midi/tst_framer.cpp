// Where the one framer of every transport cuts a byte stream into MIDI events, and what it
// drops: the rules the cross-transport table (tests/framing) then checks end to end.
#include "MidiFramer.h"

#include <QtTest>

#include <vector>

using midisvc::MidiEvent;
using midisvc::MidiFramer;
using Bytes = std::vector<std::uint8_t>;

Q_DECLARE_METATYPE(Bytes)

namespace {

// Turns "90 3C 64" into the bytes 0x90, 0x3C, 0x64. Empty text gives no bytes at all. A pair that
// is not hex becomes 0 without complaint, because toUInt returns 0 on failure, so a typo in a row
// shows up as a 00 byte.
Bytes Hex(const char* text)
{
    Bytes b;
    for (const QString& pair : QString::fromLatin1(text).split(' ', Qt::SkipEmptyParts))
        b.push_back(static_cast<std::uint8_t>(pair.toUInt(nullptr, 16)));
    return b;
}

// Gives an event the text the expected columns use. A SysEx piece gets the prefix "sx", so that it
// can't be mistaken for a short message with the same bytes.
QString Show(const MidiEvent& e)
{
    QStringList bytes;
    for (std::size_t i = 0; i < e.Size(); ++i)
        bytes << QString::asprintf("%02X", e.Data()[i]);
    switch (e.kind) {
    case MidiEvent::Kind::Short:
        return bytes.join(' ');
    // Both checks read a byte of the piece, its first and its last, so they rely on a SysEx event
    // holding at least one byte.
    case MidiEvent::Kind::Sysex:
        // The flags say what the bytes show: a piece that begins with F0, one that ends in F7.
        if (e.first != (e.Data()[0] == 0xF0) || e.last != (e.Data()[e.count - 1] == 0xF7))
            return "sx with wrong flags";
        return "sx " + bytes.join(' ');
    case MidiEvent::Kind::Cut:
        return "cut";
    default:
        return "?";
    }
}

// Every event of the given pieces, each offered to the framer as the transport would.
QString Frame(MidiFramer& framer, const std::vector<Bytes>& pieces)
{
    QStringList out;
    for (const Bytes& in : pieces) {
        std::size_t at = 0;
        for (;;) {
            // The rest of the piece is offered again after each step, since one call to Next
            // yields at most one event.
            const auto step = framer.Next(in.data() + at, in.size() - at);
            // Looking twice changes nothing until the step is taken.
            const auto again = framer.Next(in.data() + at, in.size() - at);
            if (again.used != step.used || Show(again.event) != Show(step.event))
                return "Next changed the state";
            framer.Take(step);
            // Advance before testing for None: a step without an event can still use up bytes. For
            // "90 3C" it uses both and waits for the last data byte.
            at += step.used;
            if (step.event.kind == MidiEvent::Kind::None)
                break;
            out << Show(step.event);
        }
        // None means that the framer wants more input, so by then it must have taken the whole
        // piece. A byte left here would never be offered again.
        if (at != in.size())
            return "bytes left over";
    }
    return out.join(", ");
}

} // namespace

class TestFramer : public QObject
{
    Q_OBJECT

private slots:
    void bytesBecomeEvents_data()
    {
        QTest::addColumn<QString>("in"); // pieces separated by |
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("dropped");
        // Rows that leave out the last argument expect a drop count of 0, which the test compares
        // as strictly as any other.
        const auto row = [](const char* name, const char* in, const char* expected,
                            int dropped = 0) {
            QTest::newRow(name) << QString(in) << QString(expected) << dropped;
        };
        row("note on", "90 3C 64", "90 3C 64");
        row("running status written out", "90 3C 64 3E 65", "90 3C 64, 90 3E 65");
        row("program change, one data byte, running", "C0 05 06", "C0 05, C0 06");
        // F8 may stand between the bytes of another message. It comes out at once, while 90 3C is
        // held until 64 completes it.
        row("realtime inside a message goes first", "90 3C F8 64", "F8, 90 3C 64");
        row("tune request alone", "F6", "F6");
        row("song position", "F2 01 02", "F2 01 02");
        // F3 takes 01 as its data and clears the running status 90, so 3E and 65 belong to nothing
        // and count as two drops.
        row("system common ends running status", "90 3C 64 F3 01 3E 65", "90 3C 64, F3 01", 2);
        row("data bytes without status are dropped", "3C 64", "", 2);
        row("F7 without SysEx is dropped", "F7", "", 1);
        row("small SysEx in one event", "F0 01 02 F7", "sx F0 01 02 F7");
        row("empty SysEx", "F0 F7", "sx F0 F7");
        row("realtime inside SysEx splits it around", "F0 01 F8 02 F7", "sx F0 01, F8, sx 02 F7");
        // The bytes before the cut have already gone out as a piece without F7, so the separate
        // cut event is what tells the receiver that no end will follow.
        row("status byte cuts a SysEx", "F0 01 02 90 3C 64", "sx F0 01 02, cut, 90 3C 64");
        row("new F0 cuts a SysEx", "F0 01 F0 02 F7", "sx F0 01, cut, sx F0 02 F7");
        row("SysEx ends running status", "90 3C 64 F0 01 F7 3E 65", "90 3C 64, sx F0 01 F7", 2);
        // Three drops: F4 itself, then 02 and F7, which no longer have a SysEx to belong to. The
        // cut event is not counted.
        row("F4 cuts a SysEx and carries nothing", "F0 01 F4 02 F7", "sx F0 01, cut", 3);
        row("F5 cuts a SysEx and carries nothing", "F0 01 F5 02 F7", "sx F0 01, cut", 3);
        // One drop, F9 alone. The SysEx stays open, but its bytes come out as two pieces around
        // the gap, the first without F7 and the second without F0.
        row("F9 inside SysEx is dropped, the SysEx goes on", "F0 01 F9 02 F7", "sx F0 01, sx 02 F7",
            1);
        row("FD inside SysEx is dropped, the SysEx goes on", "F0 01 FD 02 F7", "sx F0 01, sx 02 F7",
            1);
        row("F4 cancels running status", "90 3C 64 F4 3E 64", "90 3C 64", 3);
        row("F9 keeps running status", "90 3C 64 F9 3E 64", "90 3C 64, 90 3E 64", 1);
        // The two drops are 90 and 3C, the bytes held for the unfinished message. The 80 that
        // interrupts them starts a message of its own.
        row("a half message cut by a status byte is dropped", "90 3C 80 3C 40", "80 3C 40", 2);
        row("a half message cut by F0 is dropped", "90 3C F0 F7", "sx F0 F7", 2);
        row("half message waits for its data across pieces", "90 3C|64", "90 3C 64");
        row("running status across pieces", "90 3C 64|3E|64", "90 3C 64, 90 3E 64");
        // One framer sees all three pieces, so its state must outlive each of them. The flags are
        // first only, then neither, then last only.
        row("SysEx continues across pieces", "F0 01 02|03|F7", "sx F0 01 02, sx 03, sx F7");
        row("F7 twice", "F0 01 F7 F7", "sx F0 01 F7", 1);
    }
    void bytesBecomeEvents()
    {
        QFETCH(QString, in);
        QFETCH(QString, expected);
        QFETCH(int, dropped);
        std::vector<Bytes> pieces;
        for (const QString& p : in.split('|'))
            pieces.push_back(Hex(p.toLatin1().constData()));
        MidiFramer framer;
        QCOMPARE(Frame(framer, pieces), expected);
        QCOMPARE(framer.Dropped(), std::uint64_t(dropped));
    }

    void longSysexGoesInPiecesOfAtMostTheSizeAsked()
    {
        Bytes in(10000);
        in.front() = 0xF0;
        // The mask keeps the filling below 0x80. A higher value would be a status byte and cut the
        // SysEx.
        for (std::size_t i = 1; i + 1 < in.size(); ++i)
            in[i] = static_cast<std::uint8_t>(i & 0x7F);
        in.back() = 0xF7;
        MidiFramer framer(4096);
        std::vector<MidiEvent> got;
        Bytes joined;
        // The loop has no exit for a step without an event: the check of the kind ends the test
        // there, so it can't spin without progress.
        for (std::size_t at = 0; at < in.size();) {
            const auto step = framer.Next(in.data() + at, in.size() - at);
            framer.Take(step);
            at += step.used;
            QCOMPARE(step.event.kind, MidiEvent::Kind::Sysex);
            got.push_back(step.event);
            joined.insert(joined.end(), step.event.Data(), step.event.Data() + step.event.Size());
        }
        QCOMPARE(got.size(), std::size_t(3));
        QCOMPARE(got[0].count, std::size_t(4096));
        QCOMPARE(got[1].count, std::size_t(4096));
        // 10000 bytes make two full pieces of 4096, which is 8192, and a last one of 1808.
        QCOMPARE(got[2].count, std::size_t(10000 - 8192));
        QVERIFY(got[0].first && !got[0].last);
        QVERIFY(!got[1].first && !got[1].last);
        QVERIFY(!got[2].first && got[2].last);
        QVERIFY(joined == in);
    }

    void anF7JustPastAFullPieceGoesAlone()
    {
        MidiFramer framer(4);
        // F0 01 02 03 fills the limit of 4, so the piece leaves before the framer has seen the F7.
        // The end then comes as a piece of one byte, marked last but not first.
        QCOMPARE(Frame(framer, {Hex("F0 01 02 03 F7")}), QString("sx F0 01 02 03, sx F7"));
    }

    void aStepNotTakenLeavesTheStreamAsItWas()
    {
        // A transport with no room yet offers the same bytes again.
        MidiFramer framer;
        const Bytes in = Hex("90 3C 64 3E 64");
        (void)framer.Next(in.data(), in.size());
        (void)framer.Next(in.data(), in.size());
        // Had either look above moved the state, the bytes would now be framed as a continuation
        // and not as a fresh stream.
        QCOMPARE(Frame(framer, {in}), QString("90 3C 64, 90 3E 64"));
    }

    void loseForgetsTheStreamButNotTheDropCount()
    {
        MidiFramer framer;
        // The leading F7 is the first drop. The text ends inside a SysEx while 90 was the last
        // running status, so Lose has state to forget.
        QCOMPARE(Frame(framer, {Hex("F7 90 3C 64 F0 01")}), QString("90 3C 64, sx F0 01"));
        QVERIFY(framer.InSysex());
        framer.Lose();
        QVERIFY(!framer.InSysex());
        // No running status and no SysEx any more: the rest is read as nothing.
        QCOMPARE(Frame(framer, {Hex("3E 65 F7")}), QString());
        // One drop from before Lose, and 3E, 65 and F7 after it.
        QCOMPARE(framer.Dropped(), std::uint64_t(4));
    }

    void resetForgetsEverything()
    {
        MidiFramer framer;
        // The note lacks its last data byte. If Reset kept it, the 3E below would complete it as
        // 90 3C 3E.
        QCOMPARE(Frame(framer, {Hex("90 3C")}), QString());
        QVERIFY(framer.Partial());
        framer.Reset();
        QVERIFY(!framer.Partial());
        QCOMPARE(Frame(framer, {Hex("3E 65 F7")}), QString()); // no running status, no SysEx
    }
};

QTEST_APPLESS_MAIN(TestFramer)
#include "tst_framer.moc"
