// What Send's status line says was left out, against what reaches the far end: the pane's
// lines go through the window's own QueueLines and TSendWatch into a TMidiOutput on the
// Loopback, and a TMidiInput on it keeps every byte. The far end lacks exactly the bytes of the
// lines named as holding no message and the bytes counted as left out, and has nothing beyond
// the input.
#include "DriverService.h"
#include "FarEnd.h"
#include "MidiIn.h"
#include "MidiOut.h"
#include "PortLinks.h"
#include "Sending.h"
#include "WorkbenchFakes.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <memory>

using framing::Bytes;

namespace {

// Neither parser below finds anything in this text, so a row that expects it requires that the far
// end lacks no byte at all.
const QString Sent = QStringLiteral("Sys Ex was sent succesfully.");

// The numbers of the lines a status text names as holding no message.
QList<int> LinesWithoutMessage(const QString& text)
{
    const QRegularExpressionMatch m =
        QRegularExpression(
            QStringLiteral("^Nothing was sent(?: for|:) lines? ((?:[0-9]+(?:, | and )?)+)"))
            .match(text);
    QList<int> lines;
    if (m.hasMatch())
        for (const QString& n : m.captured(1).split(QRegularExpression(QStringLiteral("[, ]+|and")),
                                                    Qt::SkipEmptyParts))
            lines << n.toInt();
    return lines;
}

std::uint64_t LeftOutCount(const QString& text)
{
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Left out of [^:]*: ([0-9]+) byte")).match(text);
    return m.hasMatch() ? m.captured(1).toULongLong() : 0;
}

} // namespace

// All rows share one open input and output, so MIDI state could carry over from row to row; each
// row therefore clears far_ and ends with a marker message.
class TestFramingWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<midisvc::DriverService> service_;
    std::unique_ptr<midisvc::ScopedMidiService> scope_;
    std::unique_ptr<TMidiInput> in_;
    std::unique_ptr<TMidiOutput> out_;
    // What the input received in the current row, short messages and SysEx bytes in one stream in
    // order of arrival.
    Bytes far_;

    // Runs as the input's OnEventsArrived handler and empties its queue into far_. A long event is
    // copied whole; a short one is rebuilt from its fields.
    void Drain(TMidiInput* sender)
    {
        while (sender->PendingCount() > 0) {
            const auto e = sender->TakeEvent();
            if (!e)
                break;
            if (e->LongLength > 0) {
                far_.insert(far_.end(), e->LongData, e->LongData + e->LongLength);
                continue;
            }
            // The status goes in for each short message, so running status arrives written out: C0
            // 05 06 becomes C0 05 C0 06. Only as many data bytes follow as the status calls for,
            // else a program change would bring a byte that was never sent.
            far_.push_back(e->Status);
            const std::uint8_t data[2] = {e->FirstData, e->SecondData};
            far_.insert(far_.end(), data, data + midisvc::DataBytesAfter(e->Status));
        }
    }

    // Runs this thread's event loop between checks, so queued work can make the condition true.
    // The condition is tested before the deadline; after 20 seconds without success the result is
    // false, which the callers turn into a failed row.
    template <typename Cond> static bool WaitFor(Cond cond)
    {
        QDeadlineTimer deadline(20000);
        while (!cond()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::usleep(200);
        }
        return true;
    }

private slots:
    void initTestCase()
    {
        // The service and its scope have to exist before the ports, which look up their device
        // through them.
        service_ = std::make_unique<midisvc::DriverService>();
        scope_ = std::make_unique<midisvc::ScopedMidiService>(*service_);
        in_ = std::make_unique<TMidiInput>();
        out_ = std::make_unique<TMidiOutput>();
        in_->SetDeviceID(0);
        out_->SetDeviceID(0);
        // Device 0 must be the Loopback, otherwise the bytes sent would not come back to this
        // input.
        QCOMPARE(in_->DeviceName(), std::string("Loopback"));
        // Set before Open and Start, so no event can arrive without a handler.
        in_->OnEventsArrived = [this](TMidiInput* s) { Drain(s); };
        QVERIFY(in_->Open());
        in_->Start();
        QVERIFY(out_->Open());
    }
    void cleanupTestCase()
    {
        // Reverse of the order of creation: the ports close while the service they use is still
        // there.
        out_.reset();
        in_.reset();
        scope_.reset();
        service_.reset();
    }

    // The text column serves twice: the status line must equal it, and the count of bytes the far
    // end may lack is parsed from it.
    void statusLineTellsWhatTheFarEndLacks_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("farEnd"); // running status written out
        QTest::addColumn<QString>("text");

        const QString undefined =
            "Left out of line 1: 1 byte (1 undefined status byte). The rest was sent succesfully.";
        QTest::addRow("F9 inside SysEx")
            << QStringList{"F0 01 F9 02 F7"} << "F0 01 02 F7" << undefined;
        QTest::addRow("F9 before SysEx")
            << QStringList{"F9 F0 01 02 F7"} << "F0 01 02 F7" << undefined;
        QTest::addRow("FD before a note") << QStringList{"FD 90 3C 7F"} << "90 3C 7F" << undefined;
        QTest::addRow("F9 between program changes")
            << QStringList{"C0 05 F9 C0 06"} << "C0 05 C0 06" << undefined;
        QTest::addRow("SysEx") << QStringList{"F0 01 02 F7"} << "F0 01 02 F7" << Sent;
        QTest::addRow("note") << QStringList{"90 3C 7F"} << "90 3C 7F" << Sent;
        QTest::addRow("running status on a short line")
            << QStringList{"C0 05 06"} << "C0 05 C0 06" << Sent;
        // Real-time bytes are compared apart from the rest, so FA standing first in farEnd does
        // not fix its place relative to the SysEx.
        QTest::addRow("real-time inside SysEx")
            << QStringList{"F0 01 FA 02 F7"} << "FA F0 01 02 F7" << Sent;
        QTest::addRow("real-time inside a note")
            << QStringList{"90 3C FB 7F"} << "FB 90 3C 7F" << Sent;
        // The far end sees the SysEx cut; none of the input's bytes is missing there.
        QTest::addRow("note cuts SysEx")
            << QStringList{"F0 01 02 90 3C 7F"} << "F0 01 02 90 3C 7F" << Sent;
        QTest::addRow("running status, half a message at the end")
            << QStringList{"90 3C 64 3E"} << "90 3C 64"
            << "Left out of line 1: 1 byte (1 byte of an unfinished message). The rest was sent "
               "succesfully.";
        // Unlike F9, F4 ends the SysEx. The 02 and F7 after it then belong to nothing, which makes
        // three bytes with F4 itself.
        QTest::addRow("F4 inside SysEx")
            << QStringList{"F0 01 F4 02 F7"} << "F0 01"
            << "Left out of line 1: 3 bytes (1 data byte with no status byte before, 1 F7 that "
               "ended no Sys Ex, 1 undefined status byte). The rest was sent succesfully.";
        QTest::addRow("a note over two lines")
            << QStringList{"90 3C", "64"} << ""
            << "Nothing was sent: lines 1 and 2 hold no MIDI message.";
        QTest::addRow("F9 alone, then a note")
            << QStringList{"F9", "90 3C 7F"} << "90 3C 7F"
            << "Nothing was sent for line 1: it holds no MIDI message. The other lines were sent "
               "succesfully.";
        QTest::addRow("half a message cut short by the next line")
            << QStringList{"90 3C 7F 3E", "12 34", "C0 05"} << "90 3C 7F 90 3E 12 C0 05"
            << "Left out of line 2: 1 byte (1 byte of an unfinished message). The rest was sent "
               "succesfully.";
        QTest::addRow("stray bytes beside messages, a line of none")
            << QStringList{"F7 90 3C 7F", "F4", "12 C0 05", "F0 01 F7 F7"}
            << "90 3C 7F C0 05 F0 01 F7"
            << "Nothing was sent for line 2: it holds no MIDI message. Left out of lines 1, 3 "
               "and 4: 3 bytes (2 F7s that ended no Sys Ex, 1 byte of an unfinished message). The "
               "rest was sent succesfully.";
    }

    void statusLineTellsWhatTheFarEndLacks()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, farEnd);
        QFETCH(QString, text);
        far_.clear();
        TListPane pane;
        pane.Lines = lines;
        TRecordedStatus status;
        TMidiOutputSendPort port(out_.get());
        // Taken before anything is queued, because the watch needs the port's position from before
        // this row.
        const TSendMark mark = port.Mark();
        const TQueuedLines queued = QueueLines(pane, port, status);
        // Holds also for rows in which no line has a message.
        QVERIFY(queued.Queued);
        TSendWatch watch;
        watch.Begin(mark, queued);
        QVERIFY(WaitFor([&] { return watch.Poll(port, status); }));
        // A marker of our own ends whatever the row left open; it must come last.
        out_->SendShort(0xF2, 0x7F, 0x7F);
        const Bytes marker = framing::EndMarker;
        // The size is checked first, since far_.end() - 3 is not valid on a shorter vector.
        QVERIFY(WaitFor([&] {
            return far_.size() >= 3 && std::equal(marker.begin(), marker.end(), far_.end() - 3);
        }));
        // The marker is not part of the input and would otherwise count as a byte beyond it.
        far_.resize(far_.size() - 3);
        QCOMPARE(status.Text(), text);

        const framing::Reading got = framing::Read(far_);
        const framing::Reading want = framing::Read(framing::HexBytes(farEnd));
        QCOMPARE(framing::HexText(got.rest), framing::HexText(want.rest));
        QCOMPARE(framing::HexText(got.realTime), framing::HexText(want.realTime));

        // What the status line counts: the bytes of the lines not sent and those left out.
        Bytes input;
        std::uint64_t notSent = 0;
        const QList<int> without = LinesWithoutMessage(text);
        for (int i = 0; i < lines.size(); ++i) {
            const Bytes line = framing::HexBytes(lines[i]);
            input.insert(input.end(), line.begin(), line.end());
            // The status line counts lines from 1, the list from 0.
            if (without.contains(i + 1))
                notSent += line.size();
        }
        const framing::Difference d = framing::Compare(input, far_);
        // A line without a message is missing with all its bytes: "90 3C" and "64" give 3 + 0.
        QCOMPARE(d.lacks, notSent + LeftOutCount(text));
        QCOMPARE(d.beyond, std::uint64_t{0});
    }
};

QTEST_GUILESS_MAIN(TestFramingWindow)
#include "tst_framing_window.moc"
