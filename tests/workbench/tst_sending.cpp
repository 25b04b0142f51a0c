/*
 * Checks how the lines of a pane become MIDI messages on a port and what the status line says of
 * it. SendLines is run against a port that records its calls, with a table of typed lines, the
 * messages expected from them and the one status text. QueueLines and TSendWatch are run against a
 * port that plays back staged states, because there success may be reported only after the bytes
 * have left. Further tests cover a closed port, a port that raises, a line too long for one
 * message and a real word-wrapped text widget.
 */
#include "PlainTextPane.h"
#include "Sending.h"
#include "WorkbenchFakes.h"

#include "Exception.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>

#include <algorithm>
#include <vector>

// Lets a vector of states be a column of test data; the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::vector<TSendState>)

namespace {

// What went out, one text per message: "S 90 3C 7F" for a short message, "L <n>: <bytes>" for
// a long one. The port can be told to fail on one call, as a driver does that cannot take
// another long message yet.
class TRecordingPort final : public TSendPort
{
public:
    QStringList Sent;
    bool Closed = false;
    // Calls counts from 0, so -1 matches no call and the port doesn't fail.
    int FailOnCall = -1; // 0-based index of the call that raises
    int Calls = 0;

    [[nodiscard]] bool IsClosed() const override { return Closed; }
    // Check comes first, so a call that raises leaves nothing in Sent, though it is still counted
    // in Calls.
    void SendShort(std::uint8_t status, std::uint8_t firstData, std::uint8_t secondData) override
    {
        Check();
        Sent.append(QStringLiteral("S %1").arg(Hex({status, firstData, secondData})));
    }
    void SendLong(const std::uint8_t* bytes, std::uint16_t count) override
    {
        Check();
        Sent.append(QStringLiteral("L %1: %2")
                        .arg(count)
                        .arg(Hex(std::vector<std::uint8_t>(bytes, bytes + count))));
    }

    // Two upper-case digits a byte with single spaces between, so expected texts can be written
    // just as a pane line is typed.
    static QString Hex(const std::vector<std::uint8_t>& bytes)
    {
        QStringList parts;
        for (const std::uint8_t b : bytes)
            parts.append(QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper());
        return parts.join(QLatin1Char(' '));
    }

private:
    void Check()
    {
        // The count goes up before the throw: with FailOnCall at 2 the third call raises and Calls
        // ends at 3.
        if (Calls++ == FailOnCall)
            throw Exception("The driver is not ready yet.");
    }
};

// Values wrap at 0x80, so the result holds data bytes alone and no status byte, whatever the
// count. Pairs(3, 0x7F) gives "7F 00 01".
QString Pairs(int count, int first = 0)
{
    QStringList parts;
    for (int i = 0; i < count; ++i)
        parts.append(
            QStringLiteral("%1").arg((first + i) % 0x80, 2, 16, QLatin1Char('0')).toUpper());
    return parts.join(QLatin1Char(' '));
}

// The status text of a Send with nothing to complain about. Within TRecordingPort the same name
// means its list of messages.
const QString Sent = QStringLiteral("Sys Ex was sent succesfully.");

} // namespace

// Qt Test pairs a slot with the one of the same name plus _data: that one fills the table, and the
// test then runs once for each row.
class TestSending : public QObject
{
    Q_OBJECT

private slots:
    void linesBecomeMessages_data();
    void linesBecomeMessages();
    void closedPortSendsNothing();
    void failureStopsTheRunAndShowsOnlyItsText();
    void lineBeyondOneMessageIsAnErrorAfterTheLinesBefore();
    void wrappedPaneSendsEachLineAsOneMessage();
    void successWaitsUntilTheBytesHaveLeft_data();
    void successWaitsUntilTheBytesHaveLeft();
    void lostDeviceLeftOpenEndsInTime();
};

namespace {
// A port whose device reports the states it is given, one per look.
class TStagedPort final : public TSendPort
{
public:
    // Mutable, like Looks, because State is const in the interface and yet has to move on through
    // the list. States needs at least one entry before the first look, or at() throws.
    mutable std::vector<TSendState> States;
    mutable int Looks = 0;
    [[nodiscard]] bool IsClosed() const override { return false; }
    void SendShort(std::uint8_t, std::uint8_t, std::uint8_t) override {}
    void SendLong(const std::uint8_t*, std::uint16_t) override {}
    // The index stops at the last entry, so a watch that looks more often than there are states
    // keeps getting the final one, while Looks goes on counting.
    [[nodiscard]] TSendState State(const TSendMark&) const override
    {
        const TSendState state = States.at(
            static_cast<std::size_t>(std::min<int>(Looks, static_cast<int>(States.size()) - 1)));
        ++Looks;
        return state;
    }
};
TSendState Staged(TSendState::TKind kind, std::string reason = {}, std::uint64_t left = 0,
                  std::uint64_t total = 0)
{
    TSendState state;
    state.Kind = kind;
    state.Reason = std::move(reason);
    state.Left = left;
    state.Total = total;
    return state;
}
} // namespace

// The looks column pins how often the port is asked: one look for each staged state, and none
// after the state that settles the outcome.
void TestSending::successWaitsUntilTheBytesHaveLeft_data()
{
    using K = TSendState::TKind;
    QTest::addColumn<std::vector<TSendState>>("states");
    QTest::addColumn<int>("looks");
    QTest::addColumn<QString>("text");
    QTest::addRow("left at once") << std::vector{Staged(K::Done)} << 1 << Sent;
    QTest::addRow("leaves after three looks")
        << std::vector{Staged(K::Sending), Staged(K::Sending), Staged(K::Done)} << 3 << Sent;
    // The counts are shown with thousands separators, 123456 as 123,456, and the reason given by
    // the port comes first.
    QTest::addRow("server gone half-way")
        << std::vector{Staged(K::Sending),
                       Staged(K::Lost, "The JACK server has stopped.", 123456, 4000000)}
        << 2
        << "The JACK server has stopped. Sending stopped: 123,456 of 4,000,000 bytes are known "
           "to have left.";
    // With an empty reason the watch has to supply a sentence of its own before the counts.
    QTest::addRow("gone without a word")
        << std::vector{Staged(K::Lost, {}, 0, 10)} << 1
        << "The MIDI output went away while sending. Sending stopped: 0 of 10 bytes are known "
           "to have left.";
}

void TestSending::successWaitsUntilTheBytesHaveLeft()
{
    QFETCH(std::vector<TSendState>, states);
    QFETCH(int, looks);
    QFETCH(QString, text);
    TStagedPort port;
    port.States = states;
    TListPane pane;
    pane.Lines = {"F0 01 02 03 F7"};
    TRecordedStatus status;
    const TQueuedLines queued = QueueLines(pane, port, status);
    QVERIFY(queued.Queued);
    // Queueing by itself has to leave the status line alone; the outcome is for the watch to
    // report.
    QVERIFY2(status.Texts.isEmpty(), "success was reported before anything had left");

    TSendWatch watch;
    watch.Begin(port.Mark(), queued);
    int polls = 0;
    // The cap of 100 keeps a watch that does not end from hanging the run; the comparisons below
    // then fail instead.
    while (!watch.Poll(port, status) && polls < 100)
        ++polls;
    // Looks also counts a look taken while queueing, so this shows that QueueLines took none and
    // each Poll took one.
    QCOMPARE(port.Looks, looks);
    QCOMPARE(status.Texts, QStringList{text});
    QVERIFY(!watch.Active());
}

// A device lost while its port stays open: the outcome waits for whoever closes lost devices,
// but by the clock, not by the number of looks, which the window takes seldom.
void TestSending::lostDeviceLeftOpenEndsInTime()
{
    TStagedPort port;
    TSendState lost = Staged(TSendState::TKind::Lost, "The JACK server has stopped.", 5, 10);
    // This flag is what sets the case apart from the lost rows in the table above, where the first
    // look at a lost device ends the watch.
    lost.StillOpen = true;
    port.States = {lost};
    TListPane pane;
    pane.Lines = {"F0 01 02 03 F7"};
    TRecordedStatus status;
    const TQueuedLines queued = QueueLines(pane, port, status);
    QVERIFY(queued.Queued);
    TSendWatch watch;
    watch.Begin(port.Mark(), queued);
    // Two looks in quick succession must neither end the watch nor write a status, although the
    // device is already reported as lost.
    QVERIFY(!watch.Poll(port, status));
    QVERIFY(!watch.Poll(port, status));
    QVERIFY(status.Texts.isEmpty());
    // Longer than the watch may hold the outcome back. The next Poll is only the third look, so a
    // limit counted in many looks would fail here.
    QTest::qWait(2200);
    QVERIFY2(watch.Poll(port, status), "a few seldom looks kept the outcome waiting");
    QCOMPARE(status.Texts, QStringList{"The JACK server has stopped. Sending stopped: 5 of 10 "
                                       "bytes are known to have left."});
}

// An empty text column stands for the plain success message, which linesBecomeMessages fills in.
// Messages starting with S went out through SendShort, those with L through SendLong with their
// byte count.
void TestSending::linesBecomeMessages_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QString>("text");

    QTest::addRow("note-on is short")
        << QStringList{"90 3C 7F"} << QStringList{"S 90 3C 7F"} << QString();
    // SendShort takes three bytes in every call, so the missing data bytes are filled with 00.
    QTest::addRow("two bytes get data 00")
        << QStringList{"C0 05"} << QStringList{"S C0 05 00"} << QString();
    QTest::addRow("one byte gets data 00 00")
        << QStringList{"F8"} << QStringList{"S F8 00 00"} << QString();
    QTest::addRow("exactly three bytes are short")
        << QStringList{"B0 07 64 "} << QStringList{"S B0 07 64"} << QString();
    QTest::addRow("exactly four bytes are long")
        << QStringList{"F0 01 02 F7"} << QStringList{"L 4: F0 01 02 F7"} << QString();
    // The first line leaves its SysEx open and C0 ends it. The padding of the second message must
    // be 00, not the 7F that stood third in the line before.
    QTest::addRow("two bytes after five carry no byte of the line before")
        << QStringList{"F0 7E 7F 06 01", "C0 05"}
        << QStringList{"L 5: F0 7E 7F 06 01", "S C0 05 00"} << QString();
    QTest::addRow("a dump line of 84 bytes is one long message")
        << QStringList{"F0 " + Pairs(83) + " "} << QStringList{"L 84: F0 " + Pairs(83)}
        << QString();
    // Six bytes don't fit a short message, so the line stays whole as one long one instead of
    // being split into its two notes.
    QTest::addRow("two notes on one line go out together")
        << QStringList{"90 3C 7F 80 3C 00"} << QStringList{"L 6: 90 3C 7F 80 3C 00"} << QString();
    QTest::addRow("empty pane") << QStringList{} << QStringList{} << QString();
    // Blank lines are no error either: they are passed over without a complaint in the status
    // line.
    QTest::addRow("empty and blank lines send nothing")
        << QStringList{"", "   ", "\t"} << QStringList{} << QString();
    // F0 and 1004 pairs make 1005 bytes, four more than the buffer in the row's name, and all of
    // them must arrive in one message.
    QTest::addRow("a line beyond the 1001-byte buffer loses no pair")
        << QStringList{"F0 " + Pairs(1004)} << QStringList{"L 1005: F0 " + Pairs(1004)}
        << QString();
    QTest::addRow("lower case and other separators")
        << QStringList{"f0,7e;7f\t06 01 f7"} << QStringList{"L 6: F0 7E 7F 06 01 F7"} << QString();
    QTest::addRow("no-break spaces between pairs")
        << QStringList{QStringLiteral("F0\u00A07E\u00A0F7")} << QStringList{"L 3: F0 7E F7"}
        << QString();
    QTest::addRow("a separator after the last pair")
        << QStringList{"F0,7E,F7,"} << QStringList{"L 3: F0 7E F7"} << QString();

    // A SysEx over short lines goes out byte for byte: a packed short word could not tell
    // how many bytes it carries.
    QTest::addRow("SysEx over two short lines")
        << QStringList{"F0 7E", "F7"} << QStringList{"L 2: F0 7E", "L 1: F7"} << QString();
    // Trailing blanks are allowed and must not be read as bytes; the 00 in the result is the usual
    // padding of a two-byte message.
    QTest::addRow("blanks after the last pair leave no zeros behind")
        << QStringList{"C0 05      "} << QStringList{"S C0 05 00"} << QString();
    // Three bytes, yet long: the line opens a SysEx, and those are sent with their exact count.
    QTest::addRow("a typed 00 is kept")
        << QStringList{"F0 7E 00"} << QStringList{"L 3: F0 7E 00"} << QString();
    // The second and third lines hold no status byte of their own and are still accepted, because
    // the SysEx of the first line is open until F7.
    QTest::addRow("a dump that goes on over lines")
        << QStringList{"F0 01", "02 03", "04 F7"}
        << QStringList{"L 2: F0 01", "L 2: 02 03", "L 2: 04 F7"} << QString();
    // Once the note has ended the SysEx, "3C 00" is a running-status note under 90. It has no
    // status byte to pass to SendShort, so it goes out long.
    QTest::addRow("a status byte ends the open SysEx")
        << QStringList{"F0 01", "90 3C 7F", "3C 00"}
        << QStringList{"L 2: F0 01", "S 90 3C 7F", "L 2: 3C 00"} << QString();
    QTest::addRow("running status on a line of its own")
        << QStringList{"90 3C 7F", "3E 7F 40 7F"} << QStringList{"S 90 3C 7F", "L 4: 3E 7F 40 7F"}
        << QString();
    // C0 takes one data byte, so 06 is a second program change by running status. Three bytes that
    // are not one message go out long.
    QTest::addRow("more data bytes than the status takes")
        << QStringList{"C0 05 06"} << QStringList{"L 3: C0 05 06"} << QString();
    QTest::addRow("tune request alone")
        << QStringList{"F6"} << QStringList{"S F6 00 00"} << QString();

    // Lines a receiver could not read: nothing goes out for them, and the status line says so.
    QTest::addRow("data bytes with no status")
        << QStringList{"12 34", "90 3C 7F"} << QStringList{"S 90 3C 7F"}
        << "Nothing was sent for line 1: it holds no MIDI message. The other lines were sent "
           "succesfully.";
    // Pairs(84) runs from 00 to 53, data bytes throughout, and with no SysEx or status before them
    // they belong to nothing.
    QTest::addRow("a dump line without its F0")
        << QStringList{Pairs(84)} << QStringList{}
        << "Nothing was sent: line 1 holds no MIDI message.";
    QTest::addRow("F7 that ends nothing, a note missing its velocity")
        << QStringList{"F7", "", "90 3C", "C0 05"} << QStringList{"S C0 05 00"}
        << "Nothing was sent for lines 1 and 3: they hold no MIDI message. The other lines "
           "were sent succesfully.";
    QTest::addRow("running status, half a message")
        << QStringList{"90 3C 7F", "3E"} << QStringList{"S 90 3C 7F"}
        << "Nothing was sent for line 2: it holds no MIDI message. The other lines were sent "
           "succesfully.";
    // Five line numbers are written out and the rest is counted: seven lines give 7 - 5 = 2 more.
    QTest::addRow("many such lines")
        << QStringList{"01", "02", "03", "04", "05", "06", "07"} << QStringList{}
        << "Nothing was sent: lines 1, 2, 3, 4, 5 and 2 more hold no MIDI message.";

    // Bytes that the framer on the wire drops: the line goes out as typed, and the status line
    // counts what the far end will lack, by line.
    const QString undefinedLeftOut =
        "Left out of line 1: 1 byte (1 undefined status byte). The rest was sent succesfully.";
    QTest::addRow("F9 inside a SysEx")
        << QStringList{"F0 01 F9 02 F7"} << QStringList{"L 5: F0 01 F9 02 F7"} << undefinedLeftOut;
    QTest::addRow("FD before a note")
        << QStringList{"FD 90 3C 7F"} << QStringList{"L 4: FD 90 3C 7F"} << undefinedLeftOut;
    QTest::addRow("F9 between two program changes")
        << QStringList{"C0 05 F9 C0 06"} << QStringList{"L 5: C0 05 F9 C0 06"} << undefinedLeftOut;
    // Without any message beside it the undefined byte is not sent and counted as left out; the
    // whole line is held back.
    QTest::addRow("F9 alone") << QStringList{"F9"} << QStringList{}
                              << "Nothing was sent: line 1 holds no MIDI message.";
    // 90 3C 7F is complete; 3E starts another note by running status, and its velocity never
    // comes. The line is sent whole and that one byte is counted.
    QTest::addRow("running status, half a message at the end")
        << QStringList{"90 3C 7F 3E"} << QStringList{"L 4: 90 3C 7F 3E"}
        << "Left out of line 1: 1 byte (1 byte of an unfinished message). The rest was sent "
           "succesfully.";
    QTest::addRow("half a message cut short by the next line")
        << QStringList{"F8", "90 3C 7F 3E", "C0 05"}
        << QStringList{"S F8 00 00", "L 4: 90 3C 7F 3E", "S C0 05 00"}
        << "Left out of line 2: 1 byte (1 byte of an unfinished message). The rest was sent "
           "succesfully.";
    QTest::addRow("F4 ends a SysEx, the rest of it reaches nobody")
        << QStringList{"F0 01 02", "F4", "03 F7"} << QStringList{"L 3: F0 01 02", "L 1: F4"}
        << "Nothing was sent for line 3: it holds no MIDI message. Left out of line 2: 1 byte (1 "
           "undefined status byte). The rest was sent succesfully.";
    // 12 continues the note's running status: a message that C0 cuts short.
    QTest::addRow("stray bytes beside messages")
        << QStringList{"F7 90 3C 7F", "12 C0 05", "F0 01 F7 F7"}
        << QStringList{"L 4: F7 90 3C 7F", "L 3: 12 C0 05", "L 4: F0 01 F7 F7"}
        << "Left out of lines 1, 2 and 3: 3 bytes (2 F7s that ended no Sys Ex, 1 byte of an "
           "unfinished message). The rest was sent succesfully.";

    // Text that the grid would read as other bytes than it shows: nothing of the Send goes
    // out, not even the good lines before it, and the status line names the first place.
    QTest::addRow("pairs typed without separators")
        << QStringList{"F043104C00007E00F7"} << QStringList{}
        << "Nothing was sent: line 1, column 3 holds hex digit \"4\" where a separator belongs.";
    // Text is checked over all lines before the first message goes out; otherwise the valid first
    // line would already have left.
    QTest::addRow("a good line before a bad one is not sent either")
        << QStringList{"F0 7E 7F 06 01 F7", "F0431 04C00007E00F7"} << QStringList{}
        << "Nothing was sent: line 2, column 3 holds hex digit \"4\" where a separator belongs.";
    QTest::addRow("letters that are no hex")
        << QStringList{"F0 43 zz F7"} << QStringList{}
        << "Nothing was sent: line 1, column 7 holds \"z\" where a hex digit belongs.";
    // Columns count from 1: the pairs and their separators fill 1 to 6, the digit 1 stands in 7,
    // and the space in 8 is where its second digit should be.
    QTest::addRow("single digits")
        << QStringList{"F0 43 1 2 F7"} << QStringList{}
        << "Nothing was sent: line 1, column 8 holds a space where a hex digit belongs.";
    QTest::addRow("a half pair at the end")
        << QStringList{"F0 7E 7F 06 01 F7 7"} << QStringList{}
        << "Nothing was sent: line 1, column 19 holds a lone hex digit \"7\" at the end.";
    QTest::addRow("a space in front")
        << QStringList{"", " F0 7E F7"} << QStringList{}
        << "Nothing was sent: line 2, column 1 holds a space where a hex digit belongs.";
    // One separator is allowed between pairs. Column 3 is that separator, and the second space, in
    // column 4, stands where a digit is due.
    QTest::addRow("two spaces between pairs")
        << QStringList{"F0  7E F7"} << QStringList{}
        << "Nothing was sent: line 1, column 4 holds a space where a hex digit belongs.";
    // A semicolon is accepted as a separator between pairs, as in an earlier row, but here the
    // space in column 18 has already taken that place.
    QTest::addRow("a comment after the bytes")
        << QStringList{"F0 7E 7F 06 01 F7 ; identity request"} << QStringList{}
        << "Nothing was sent: line 1, column 19 holds \";\" where a hex digit belongs.";
    QTest::addRow("words")
        << QStringList{"zz yy"} << QStringList{}
        << "Nothing was sent: line 1, column 1 holds \"z\" where a hex digit belongs.";
}

void TestSending::linesBecomeMessages()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, sent);
    QFETCH(QString, text);
    TListPane pane;
    pane.Lines = lines;
    TRecordingPort port;
    TRecordedStatus status;

    SendLines(pane, port, status);

    QCOMPARE(port.Sent, sent);
    // Compares the whole list, so exactly one status text may be written for each Send, also when
    // nothing went out.
    QCOMPARE(status.Texts, QStringList{text.isEmpty() ? Sent : text});
}

void TestSending::closedPortSendsNothing()
{
    TListPane pane;
    pane.Lines = {"90 3C 7F", "F0 01 02 F7", "C0 05"};
    TRecordingPort port;
    port.Closed = true;
    TRecordedStatus status;

    SendLines(pane, port, status);

    // Calls would count an attempt that raised as well, so 0 means that the port was not even
    // tried.
    QCOMPARE(port.Calls, 0);
    QCOMPARE(status.Texts, QStringList{"You have not selected a midi-out port."});
    QCOMPARE(pane.Lines.size(), 3);
}

void TestSending::failureStopsTheRunAndShowsOnlyItsText()
{
    TListPane pane;
    pane.Lines = {"90 3C 7F", "F0 01 02 03 F7", "F0 04 05 06 F7", "C0 05", "F0 07 08 09 F7"};
    TRecordingPort port;
    // The third message, "F0 04 05 06 F7", raises. The two before it stay sent, and the two after
    // it are not attempted, as Calls at 3 shows.
    port.FailOnCall = 2;
    TRecordedStatus status;

    SendLines(pane, port, status);

    QCOMPARE(port.Sent, (QStringList{"S 90 3C 7F", "L 5: F0 01 02 03 F7"}));
    QCOMPARE(port.Calls, 3);
    // The text of the exception stands alone: neither a success message nor a count of lines is
    // added to it.
    QCOMPARE(status.Texts, QStringList{"The driver is not ready yet."});
}

void TestSending::lineBeyondOneMessageIsAnErrorAfterTheLinesBefore()
{
    TListPane pane;
    // The port takes its count as a 16-bit number, at most 65535, so this line is one byte too
    // long. Unlike unreadable text, it doesn't hold back the line before it.
    pane.Lines = {"90 3C 7F", Pairs(65536), "C0 05"};
    TRecordingPort port;
    TRecordedStatus status;

    SendLines(pane, port, status);

    QCOMPARE(port.Sent, QStringList{"S 90 3C 7F"});
    QCOMPARE(status.Texts.size(), 1);
    QVERIFY2(status.Text().startsWith("Line 2 holds 65536 bytes"), qPrintable(status.Text()));
}

// The pane wraps a dump line over many rows; the rows must not become messages of their own.
void TestSending::wrappedPaneSendsEachLineAsOneMessage()
{
    QPlainTextEdit edit;
    edit.setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Narrow enough to wrap even the 84-byte line over several rows, which is what the test
    // depends on.
    edit.resize(120, 200);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    // The first line opens a SysEx without F7, so the 300 data bytes of the second continue it and
    // are sent as one message; C0 on the last line ends it.
    edit.setPlainText("F0 " + Pairs(83) + " \n" + Pairs(300, 5) + "\nC0 05");
    TPlainTextPane pane(edit);
    TRecordingPort port;
    TRecordedStatus status;

    SendLines(pane, port, status);

    QCOMPARE(port.Sent,
             (QStringList{"L 84: F0 " + Pairs(83), "L 300: " + Pairs(300, 5), "S C0 05 00"}));
    QCOMPARE(status.Texts, QStringList{Sent});
}

// A real text widget is shown in one of the tests, so the run needs the full application object
// that this macro creates.
QTEST_MAIN(TestSending)
#include "tst_sending.moc"
