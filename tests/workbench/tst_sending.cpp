#include "PlainTextPane.h"
#include "Sending.h"
#include "WorkbenchFakes.h"

#include "Exception.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>

#include <vector>

namespace {

// What went out, one text per message: "S 90 3C 7F" for a short message, "L <n>: <bytes>" for
// a long one. The port can be told to fail on one call, as a driver does that cannot take
// another long message yet.
class TRecordingPort final : public TSendPort
{
public:
    QStringList Sent;
    bool Closed = false;
    int FailOnCall = -1; // 0-based index of the call that raises
    int Calls = 0;

    [[nodiscard]] bool IsClosed() const override { return Closed; }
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
        if (Calls++ == FailOnCall)
            throw Exception("The driver is not ready yet.");
    }
};

QString Pairs(int count, int first = 0)
{
    QStringList parts;
    for (int i = 0; i < count; ++i)
        parts.append(
            QStringLiteral("%1").arg((first + i) % 0x80, 2, 16, QLatin1Char('0')).toUpper());
    return parts.join(QLatin1Char(' '));
}

const QString Sent = QStringLiteral("Sys Ex was sent succesfully.");

} // namespace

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
};

void TestSending::linesBecomeMessages_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("sent");

    QTest::addRow("note-on is short") << QStringList{"90 3C 7F"} << QStringList{"S 90 3C 7F"};
    QTest::addRow("two bytes get data 00") << QStringList{"C0 05"} << QStringList{"S C0 05 00"};
    QTest::addRow("one byte gets data 00 00") << QStringList{"F8"} << QStringList{"S F8 00 00"};
    QTest::addRow("exactly three bytes are short")
        << QStringList{"B0 07 64 "} << QStringList{"S B0 07 64"};
    QTest::addRow("exactly four bytes are long")
        << QStringList{"F0 01 02 F7"} << QStringList{"L 4: F0 01 02 F7"};
    QTest::addRow("two bytes after five carry no byte of the line before")
        << QStringList{"F0 7E 7F 06 01", "C0 05"}
        << QStringList{"L 5: F0 7E 7F 06 01", "S C0 05 00"};
    QTest::addRow("a dump line of 84 bytes is one long message")
        << QStringList{Pairs(84) + " "} << QStringList{"L 84: " + Pairs(84)};
    QTest::addRow("two notes on one line go out together")
        << QStringList{"90 3C 7F 80 3C 00"} << QStringList{"L 6: 90 3C 7F 80 3C 00"};
    QTest::addRow("empty pane") << QStringList{} << QStringList{};
    QTest::addRow("lines without a byte send nothing")
        << QStringList{"", "zz yy", "7", " F0 7E"} << QStringList{};
    QTest::addRow("bad pairs are dropped without a gap")
        << QStringList{"F0 XY 7E"} << QStringList{"S F0 7E 00"};
    QTest::addRow("a line beyond the 1001-byte buffer loses no pair")
        << QStringList{Pairs(1005)} << QStringList{"L 1005: " + Pairs(1005)};
    QTest::addRow("lower case and other separators")
        << QStringList{"f0,7e;7f\t06 01 f7"} << QStringList{"L 6: F0 7E 7F 06 01 F7"};
}

void TestSending::linesBecomeMessages()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, sent);
    TListPane pane;
    pane.Lines = lines;
    TRecordingPort port;
    TRecordedStatus status;

    SendLines(pane, port, status);

    QCOMPARE(port.Sent, sent);
    QCOMPARE(status.Texts, QStringList{Sent});
}

void TestSending::closedPortSendsNothing()
{
    TListPane pane;
    pane.Lines = {"90 3C 7F", "F0 01 02 F7", "C0 05"};
    TRecordingPort port;
    port.Closed = true;
    TRecordedStatus status;

    SendLines(pane, port, status);

    QCOMPARE(port.Calls, 0);
    QCOMPARE(status.Texts, QStringList{"You have not selected a midi-out port."});
    QCOMPARE(pane.Lines.size(), 3);
}

void TestSending::failureStopsTheRunAndShowsOnlyItsText()
{
    TListPane pane;
    pane.Lines = {"90 3C 7F", "F0 01 02 03 F7", "F0 04 05 06 F7", "C0 05", "F0 07 08 09 F7"};
    TRecordingPort port;
    port.FailOnCall = 2;
    TRecordedStatus status;

    SendLines(pane, port, status);

    QCOMPARE(port.Sent, (QStringList{"S 90 3C 7F", "L 5: F0 01 02 03 F7"}));
    QCOMPARE(port.Calls, 3);
    QCOMPARE(status.Texts, QStringList{"The driver is not ready yet."});
}

void TestSending::lineBeyondOneMessageIsAnErrorAfterTheLinesBefore()
{
    TListPane pane;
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
    edit.resize(120, 200);
    edit.show();
    QVERIFY(QTest::qWaitForWindowExposed(&edit));
    edit.setPlainText(Pairs(84) + " \n" + Pairs(300, 5) + "\nC0 05");
    TPlainTextPane pane(edit);
    TRecordingPort port;
    TRecordedStatus status;

    SendLines(pane, port, status);

    QCOMPARE(port.Sent,
             (QStringList{"L 84: " + Pairs(84), "L 300: " + Pairs(300, 5), "S C0 05 00"}));
    QCOMPARE(status.Texts, QStringList{Sent});
}

QTEST_MAIN(TestSending)
#include "tst_sending.moc"
