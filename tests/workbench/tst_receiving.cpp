/*
 * Feeds hand-made MIDI events through a TReceiver and checks the pane lines, status texts and host
 * calls that come out. A test queues events in TQueuePort and calls DrainInput until it returns
 * false; the receiver takes the events, appends lines to a pane and writes to a status recorder.
 * If a line of a long event is refused, the receiver recovers by waiting for the input to fall
 * quiet. TTestHost runs the event loop during that wait, so TFeeder can go on delivering. Limits
 * and failure counts are fields that a test sets before it drains.
 */
#include "PlainTextPane.h"
#include "Receiving.h"
#include "WorkbenchFakes.h"

#include "MsClock.h"
#include "midshare.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QPlainTextEdit>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cstring>
#include <deque>
#include <functional>

namespace {

// Events as a test writes them: 'S' and three bytes for a short message, 'L' and the bytes
// for a long one, 'C' and the bytes for a long one cut short.
std::unique_ptr<TMyMidiEvent> MakeEvent(const QByteArray& code)
{
    // A code that does not begin with 'S' takes the long path, and 'C' differs from 'L' only in
    // the Incomplete flag. A short code needs at least its status byte; missing data bytes become
    // 0.
    auto event = std::make_unique<TMyMidiEvent>();
    const QByteArray bytes = code.mid(1);
    if (code.startsWith('S')) {
        event->Status = static_cast<std::uint8_t>(bytes.at(0));
        event->FirstData = static_cast<std::uint8_t>(bytes.size() > 1 ? bytes.at(1) : 0);
        event->SecondData = static_cast<std::uint8_t>(bytes.size() > 2 ? bytes.at(2) : 0);
        return event;
    }
    event->Status = 0xF0;
    event->Incomplete = code.startsWith('C');
    // The length field has 16 bits, so a test event can hold at most 65535 bytes.
    event->LongLength = static_cast<std::uint16_t>(bytes.size());
    // An empty long event gets no block at all, which is how the rows "L" and "C" test a length of
    // zero.
    if (!bytes.isEmpty()) {
        event->LongData = static_cast<std::uint8_t*>(AllocBlock(event->LongLength));
        std::memcpy(event->LongData, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    return event;
}

QByteArray Long(const QByteArray& hex)
{
    // fromHex skips characters that are not hex digits, so the spaces between the pairs are
    // harmless.
    return 'L' + QByteArray::fromHex(hex);
}

QByteArray Short(std::uint8_t status, std::uint8_t first, std::uint8_t second)
{
    // The bytes are appended one at a time because data bytes may be 00, and a C string would end
    // there.
    QByteArray code("S");
    code.append(static_cast<char>(status));
    code.append(static_cast<char>(first));
    code.append(static_cast<char>(second));
    return code;
}

// The input port's queue, filled by the test.
class TQueuePort final : public TReceivePort
{
public:
    std::deque<std::unique_ptr<TMyMidiEvent>> Queue;
    int Taken = 0;

    void Put(const QByteArray& code) { Queue.push_back(MakeEvent(code)); }
    [[nodiscard]] std::uint16_t PendingCount() const override
    {
        return static_cast<std::uint16_t>(Queue.size());
    }
    [[nodiscard]] std::unique_ptr<TMyMidiEvent> TakeEvent() override
    {
        // An empty queue gives null and leaves Taken alone, so Taken counts only events that were
        // really handed over.
        if (Queue.empty())
            return nullptr;
        auto event = std::move(Queue.front());
        Queue.pop_front();
        ++Taken;
        return event;
    }
};

// The window around a recovery: records what was done to it, runs the real event loop, and
// reads the real clock, shifted by Offset so that a test can put the wrap-around inside a wait.
class TTestHost final : public TReceiveHost
{
public:
    QStringList Calls;
    // Added modulo 2^32, so a large Offset moves the clock to just below its wrap-around.
    std::uint32_t Offset = 0;

    void SetHourGlass(bool on) override { Calls.append(on ? "hourglass" : "normal cursor"); }
    void Detach() override { Calls.append("detach"); }
    void Attach() override { Calls.append("attach"); }
    std::function<void()> OnProcess;

    void ProcessMessages() override
    {
        // The hook runs before the event loop does, so it sees the state exactly as the receiver
        // left it when it began to wait.
        if (OnProcess)
            OnProcess();
        // Timers fire here, which is what lets a TFeeder put events into the port while the
        // receiver is still inside a call. The short sleep after it keeps the wait from spinning.
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
    [[nodiscard]] std::uint32_t MsNow() override { return midisvc::MsNow() + Offset; }
};

// Passes lines on to another pane and refuses every one after the first few.
class TFailingPane final : public TPaneLines
{
public:
    TFailingPane(TPaneLines& pane, int appends) : pane_(pane), left_(appends) {}
    [[nodiscard]] int LineCount() const override { return pane_.LineCount(); }
    [[nodiscard]] QString Line(int index) const override { return pane_.Line(index); }
    void AppendLine(const std::string& line) override
    {
        // The count is tested before it drops. With appends = 2 the tests see 2, 1 and 0, so two
        // lines pass and the third throws, as do those after it.
        if (left_-- <= 0)
            throw std::runtime_error("The pane refused a line.");
        pane_.AppendLine(line);
    }
    void BeginUpdate() override { pane_.BeginUpdate(); }
    void EndUpdate(bool keep) noexcept override { pane_.EndUpdate(keep); }

private:
    // Held by reference: the wrapped pane must outlive this one.
    TPaneLines& pane_;
    int left_;
};

// The receiver is declared last, so the four objects it is given are built before it and destroyed
// after it.
struct Fixture
{
    TListPane pane;
    TRecordedStatus status;
    TQueuePort port;
    TTestHost host;
    TReceiver receiver{pane, status, port, host};

    // DrainInput returns true while events remain after its slice, so one call may not be enough
    // to empty the port.
    void DrainAll()
    {
        while (receiver.DrainInput()) {
        }
    }
};

// The text the pane should show for the same count and first in Bytes: upper-case pairs, each
// followed by a space, the last one too. Values wrap at 80 hex, so DumpLine(3, 126) is "7E 7F 00
// ".
QString DumpLine(int count, int first = 0)
{
    QString line;
    for (int i = 0; i < count; ++i)
        line += QStringLiteral("%1 ").arg((first + i) % 0x80, 2, 16, QLatin1Char('0')).toUpper();
    return line;
}

// Values stay below 80 hex, so no byte looks like a status byte or an F7 that would end a line
// early.
QByteArray Bytes(int count, int first = 0)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(static_cast<char>((first + i) % 0x80));
    return bytes;
}

// Pushes one long event into the port every interval, count times, from the event loop.
class TFeeder
{
public:
    // The first event comes one interval after construction, not at once. The count must be at
    // least 1, because it is compared with zero only after it has been lowered.
    TFeeder(TQueuePort& port, int count, int intervalMs) : port_(port), left_(count)
    {
        timer_.setInterval(intervalMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            port_.Put(Long("F0 01 02 03 F7"));
            ++Fed;
            if (--left_ == 0)
                timer_.stop();
        });
        timer_.start();
    }
    int Fed = 0;

private:
    TQueuePort& port_;
    int left_;
    // Owned by the feeder, so the ticks end with it. It fires only while an event loop runs, here
    // from TTestHost::ProcessMessages.
    QTimer timer_;
};

} // namespace

// Qt Test runs the private slots as tests; the one ending in _data is not a test itself but fills
// the table for the slot of the same name.
class TestReceiving : public QObject
{
    Q_OBJECT

private slots:
    void eventsBecomeLines_data();
    void eventsBecomeLines();
    void dumpLineOfThousandBytesSplitsAt84();
    void fullPaneSaysHowManyBytesWereNotShown();
    void drainYieldsAfterItsSliceAndLosesNothing();
    void shortLineFailureEndsDrainAndKeepsTheRestQueued();
    void recoveryWaitsOutTheDumpThenListensAgain();
    void recoveryWaitSurvivesTheClockWrap();
    void recoveryKeepsLinesAppendedBeforeTheFailure();
    void realPaneShowsTheLinesBeforeTheRecoveryWaits();
};

void TestReceiving::eventsBecomeLines_data()
{
    // Column names and types must match the QFETCH calls in eventsBecomeLines.
    QTest::addColumn<QByteArrayList>("events");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("status");

    const QString received6 = QStringLiteral("Received 6 bytes succesfully.");
    QTest::addRow("note-on leaves the status line")
        << QByteArrayList{Short(0x90, 0x3C, 0x7F)} << QStringList{"90 3C 7F"} << QStringList{};
    QTest::addRow("identity reply is one dump line")
        << QByteArrayList{Long("F0 7E 00 06 01 F7")} << QStringList{"F0 7E 00 06 01 F7 "}
        << QStringList{received6};
    // F7 ends a line, but the status counts the whole event: two messages of 3 bytes give 6.
    QTest::addRow("two messages in one event are two lines")
        << QByteArrayList{Long("F0 01 F7 F0 02 F7")} << QStringList{"F0 01 F7 ", "F0 02 F7 "}
        << QStringList{received6};
    QTest::addRow("an empty long event shows nothing")
        << QByteArrayList{QByteArray("L")} << QStringList{} << QStringList{};
    // Cut short: what came is shown, never a byte that did not, and the cut is said.
    QTest::addRow("a SysEx cut short is said to be")
        << QByteArrayList{'C' + QByteArray::fromHex("F0 01 02")} << QStringList{"F0 01 02 "}
        << QStringList{"Received 3 bytes succesfully.",
                       "Received 3 bytes of a Sys Ex message that was cut short: the rest was "
                       "lost."};
    QTest::addRow("a SysEx of which nothing was kept shows no line")
        << QByteArrayList{QByteArray("C")} << QStringList{}
        << QStringList{"A Sys Ex message was cut short: what came of it was lost."};
    // The second event has no F0 and continues the first, yet it still gets its own line. Each
    // long event reports its own byte count, so the counts are not added up.
    QTest::addRow("each event starts a new line, status shows the last count")
        << QByteArrayList{Long("F0 01 02"), Long("03 04 05 06 F7")}
        << QStringList{"F0 01 02 ", "03 04 05 06 F7 "}
        << QStringList{"Received 3 bytes succesfully.", "Received 5 bytes succesfully."};
    QTest::addRow("short and long in arrival order")
        << QByteArrayList{Short(0xC0, 0x05, 0x00), Long("F0 43 F7"), Short(0xF8, 0, 0)}
        << QStringList{"C0 05 00", "F0 43 F7 ", "F8 00 00"}
        << QStringList{"Received 3 bytes succesfully."};
}

void TestReceiving::eventsBecomeLines()
{
    QFETCH(QByteArrayList, events);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, status);
    Fixture f;
    for (const QByteArray& event : events)
        f.port.Put(event);

    // All events are queued before the first drain, so the row also checks the order in which they
    // come out.
    f.DrainAll();

    QCOMPARE(f.pane.Lines, lines);
    QCOMPARE(f.status.Texts, status);
    QCOMPARE(f.port.PendingCount(), 0);
    QCOMPARE(f.pane.OpenBrackets, 0);
    // Without a failure the host is not touched: no cursor change, no detach.
    QCOMPARE(f.host.Calls, QStringList{});
}

void TestReceiving::dumpLineOfThousandBytesSplitsAt84()
{
    Fixture f;
    f.port.Put('L' + Bytes(1000));

    f.DrainAll();

    QCOMPARE(f.pane.Lines.size(), 12);
    for (int i = 0; i < 11; ++i)
        QCOMPARE(f.pane.Lines.at(i), DumpLine(84, 84 * i));
    QCOMPARE(f.pane.Lines.at(11), DumpLine(76, 84 * 11));
    QCOMPARE(f.status.Texts, QStringList{"Received 1000 bytes succesfully."});
    QCOMPARE(f.pane.OpenBrackets, 0);
}

void TestReceiving::fullPaneSaysHowManyBytesWereNotShown()
{
    Fixture f;
    f.receiver.LineLimit = 5;
    f.port.Put('L' + Bytes(840)); // ten lines of 84 bytes: five fit
    f.DrainAll();
    QCOMPARE(f.pane.Lines.size(), 5);
    // Five lines of 84 bytes fit, so 840 - 420 = 420 bytes are left over.
    QCOMPARE(f.receiver.NotShownBytes(), 420u);
    QCOMPARE(f.status.Text(), QStringLiteral("The incoming pane is full (5 lines): 420 received "
                                             "bytes were not shown. Clear In makes room."));

    f.port.Put(Short(0x90, 0x3C, 0x7F));
    f.DrainAll();
    // Short messages count as well, and the number grows from drain to drain: 420 + 3.
    QCOMPARE(f.receiver.NotShownBytes(), 423u);
    QVERIFY2(f.status.Text().contains("423 received bytes"), qPrintable(f.status.Text()));

    // Clear In makes room: the next dump shows and reports normally again.
    f.pane.Lines.clear();
    f.port.Put(Long("F0 7E 00 06 01 F7"));
    f.DrainAll();
    QCOMPARE(f.pane.Lines, QStringList{"F0 7E 00 06 01 F7 "});
    // The pane was emptied directly, without telling the receiver; the count went back to zero
    // once a line fitted again.
    QCOMPARE(f.receiver.NotShownBytes(), 0u);
    QCOMPARE(f.status.Text(), QStringLiteral("Received 6 bytes succesfully."));
}

void TestReceiving::drainYieldsAfterItsSliceAndLosesNothing()
{
    Fixture f;
    f.receiver.SliceMs = 0; // every event uses up the slice
    // Each event holds a single byte, 01, 02 or 03, so a line tells which event it came from.
    for (int i = 0; i < 3; ++i)
        f.port.Put(Long(QByteArray::number(i + 1, 16).rightJustified(2, '0')));

    QVERIFY(f.receiver.DrainInput());
    QCOMPARE(f.pane.Lines, QStringList{"01 "});
    QCOMPARE(f.port.PendingCount(), 2);
    QVERIFY(f.receiver.DrainInput());
    // The third call takes the last event and returns false because the queue is then empty.
    QVERIFY(!f.receiver.DrainInput());
    QCOMPARE(f.pane.Lines, (QStringList{"01 ", "02 ", "03 "}));
}

// A refused line of a short message leaves DrainInput as an exception, unlike one of a long event,
// which starts the recovery.
void TestReceiving::shortLineFailureEndsDrainAndKeepsTheRestQueued()
{
    Fixture f;
    f.pane.AppendsBeforeFailure = 1;
    f.port.Put(Short(0x90, 0x3C, 0x7F));
    f.port.Put(Short(0x80, 0x3C, 0x00));
    f.port.Put(Short(0xC0, 0x05, 0x00));

    QVERIFY_THROWS_EXCEPTION(std::runtime_error, (void)f.receiver.DrainInput());
    QCOMPARE(f.pane.Lines, QStringList{"90 3C 7F"});
    // The second event had left the queue before its append failed, so only the third is pending,
    // and 80 3C 00 does not appear later.
    QCOMPARE(f.port.PendingCount(), 1);

    // With -1 the pane accepts lines again.
    f.pane.AppendsBeforeFailure = -1;
    f.DrainAll();
    QCOMPARE(f.pane.Lines, (QStringList{"90 3C 7F", "C0 05 00"}));
}

void TestReceiving::recoveryWaitsOutTheDumpThenListensAgain()
{
    Fixture f;
    f.pane.AppendsBeforeFailure = 0;
    f.port.Put(Long("F0 7E 00 06 01 F7"));
    // The rest of the dump keeps coming, 200 ms apart, while the recovery waits.
    TFeeder feeder(f.port, 5, 200);

    f.DrainAll();

    QCOMPARE(feeder.Fed, 5);
    QCOMPARE(f.port.PendingCount(), 0);
    // The event that failed and the five fed during the wait: 1 + 5. Those five are taken from the
    // port but not shown.
    QCOMPARE(f.port.Taken, 6);
    QCOMPARE(f.pane.Lines, QStringList{});
    QCOMPARE(f.host.Calls, (QStringList{"hourglass", "detach", "normal cursor", "attach"}));
    // The error text comes last, so it is what stays on the status line after the wait.
    QCOMPARE(f.status.Texts,
             (QStringList{"Waiting for Sys-Ex bulk dump to stop...", "The pane refused a line."}));
    QVERIFY(f.status.Repaints >= 1);
    QCOMPARE(f.pane.OpenBrackets, 0);

    // Listening again: what comes now is shown as usual.
    f.pane.AppendsBeforeFailure = -1;
    f.port.Put(Long("F0 43 F7"));
    f.DrainAll();
    QCOMPARE(f.pane.Lines, QStringList{"F0 43 F7 "});
    QCOMPARE(f.status.Text(), QStringLiteral("Received 3 bytes succesfully."));
}

void TestReceiving::recoveryWaitSurvivesTheClockWrap()
{
    Fixture f;
    // The shifted clock passes 2^32 about 300 ms into the wait; events go on for 600 ms.
    f.host.Offset = static_cast<std::uint32_t>(0u - midisvc::MsNow() - 300u);
    f.pane.AppendsBeforeFailure = 0;
    f.port.Put(Long("F0 01 F7"));
    TFeeder feeder(f.port, 3, 200);

    // Read only after the call returns: it measures the wait but does not cut it short.
    QDeadlineTimer deadline(60000);
    // The dump is passed in directly; the event queued above is there for the recovery to take out
    // of the port.
    f.receiver.ShowReceivedDump(reinterpret_cast<const std::uint8_t*>("\xF0\x01\xF7"), 3);

    QVERIFY2(!deadline.hasExpired(), "the wait did not end after the clock wrapped");
    QCOMPARE(feeder.Fed, 3);
    QCOMPARE(f.port.PendingCount(), 0);
    QCOMPARE(f.host.Calls.last(), QStringLiteral("attach"));
    QCOMPARE(f.status.Text(), QStringLiteral("The pane refused a line."));
}

void TestReceiving::recoveryKeepsLinesAppendedBeforeTheFailure()
{
    Fixture f;
    f.pane.AppendsBeforeFailure = 2;
    // Nothing more arrives in this test, so a short quiet time only saves waiting.
    f.receiver.QuietMs = 50;
    f.port.Put('L' + Bytes(300)); // four lines; the third append fails

    f.DrainAll();

    // 300 bytes are three lines of 84 and one of 48. The first two stay in the pane even though
    // the event as a whole failed.
    QCOMPARE(f.pane.Lines, (QStringList{DumpLine(84), DumpLine(84, 84)}));
    QCOMPARE(f.status.Text(), QStringLiteral("The pane refused a line."));
    QCOMPARE(f.host.Calls.last(), QStringLiteral("attach"));
}

// The real pane holds appended lines back until its bracket ends; the wait for quiet must not
// begin with the lines that did arrive still hidden.
void TestReceiving::realPaneShowsTheLinesBeforeTheRecoveryWaits()
{
    QPlainTextEdit edit;
    TPlainTextPane real(edit);
    // The two appends are counted over both events: one for the first, one for the start of the
    // second.
    TFailingPane pane(real, 2);
    TRecordedStatus status;
    TQueuePort port;
    TTestHost host;
    // -1 means not looked yet, so only the first turn of the wait is recorded.
    int shownDuringWait = -1;
    host.OnProcess = [&] {
        if (shownDuringWait < 0)
            shownDuringWait = edit.document()->blockCount();
    };
    TReceiver receiver(pane, status, port, host);
    receiver.QuietMs = 50;
    port.Put(Long("90 3C 7F")); // a whole event shown first
    port.Put('L' + Bytes(300)); // four lines; the second append of this event fails

    while (receiver.DrainInput()) {
    }

    // One line from each event, both in the document by the time the wait begins.
    QCOMPARE(shownDuringWait, 2);
    QCOMPARE(edit.toPlainText(), QStringLiteral("90 3C 7F \n") + DumpLine(84));
    QCOMPARE(status.Text(), QStringLiteral("The pane refused a line."));
}

// The main made here sets up the QApplication that QPlainTextEdit needs. The moc output is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestReceiving)
#include "tst_receiving.moc"
