// The message list in the real main window (offscreen) over the Loopback: hidden at first,
// following the pane's edits, highlighting and jumping, and its actions on the selection.
#include "FormWorkbench.h"
#include "General.h"
#include "HexText.h"
#include "IncomingPaneText.h"
#include "MessageListPanel.h"
#include "RestoredForm.h"
#include "Unit1.h"

#include "Loopback.h"
#include "MidiIn.h"
#include "MidiOut.h"
#include "MidiService.h"
#include "Midimenu.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

namespace {

// Upper bound for the polling QTRY macros, which return as soon as their condition holds, so a
// large value costs time only when a test fails.
constexpr int WaitMs = 60000;

QAction* LoopbackEntry(QMenu* menu)
{
    // Compares the text that Caption makes of an entry, not the action's raw text, and stops at
    // the first match.
    for (QAction* entry : menu->actions())
        if (TMidiMenuBase::Caption(entry) == midisvc::LoopbackName)
            return entry;
    // A null result means the menu has no such entry, so it has to be checked before it is
    // triggered.
    return nullptr;
}

QString ChecksumCell(TMessageListPanel* panel, int row)
{
    // data() without a role reads the display text, so the tests compare what the user sees, such
    // as "ok" or "bad, expected 41".
    return panel->Model->index(row, TMessageListModel::ColumnChecksum).data().toString();
}

void SelectRows(TMessageListPanel* panel, std::initializer_list<int> rows)
{
    // The Select flag below only adds to what is already selected, so rows left from an earlier
    // call have to go first.
    panel->View->clearSelection();
    // The Rows flag widens the single cell in column 0 to its whole row. The order of the numbers
    // does not matter to the selection model.
    for (const int row : rows)
        panel->View->selectionModel()->select(
            panel->Model->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

using TTestForm = TRestoredForm;

// A Roland data set (good), an identity request, a Yamaha bulk dump with a bad checksum
// (3F is right) and a Roland data set with a bad checksum (41 is right), one per line.
const QString FourMessages =
    QStringLiteral("F0 41 10 42 12 40 00 7F 00 41 F7 \n"
                   "F0 7E 7F 06 01 F7 \n"
                   "F0 43 00 7E 00 0A 01 02 03 04 05 06 07 08 09 0A 00 F7 \n"
                   "F0 41 10 42 12 40 00 7F 00 42 F7 \n");

} // namespace

// Qt Test finds the private slots through the meta-object and runs init() and cleanup() around
// each test, so a test starts with its own form and directory and may leave the pane, the ports
// and the selection in any state.
class TestMessageListWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void hiddenUntilAskedFor();
    void listFollowsEditsOfThePane();
    void selectionIsHighlightedAndDoubleClickJumps();
    void incomingSelectionIsHighlightedAndDoubleClickJumps();
    void fixChecksumChangesOnlyTheChecksumPairs();
    void sendSelectedSendsEachMessageWhole();
    void sendSelectedRefusesTextOffTheGrid();
    void saveAndCopySelected();
    void nothingSelectedIsSaid();
    void sixtyFourThousandRowsFillAsTheListScrolls();

private:
    std::unique_ptr<TTestForm> form_;
    std::unique_ptr<QTemporaryDir> dir_;
};

// Runs once, before the first form exists; the forms themselves are made afresh in init().
void TestMessageListWindow::initTestCase()
{
    GeneralInitialization();
    Unit1Initialization();
}

void TestMessageListWindow::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    // Has to come before the form is constructed, so that a configuration path looked up through
    // this variable from then on lies in this test's own directory.
    qputenv("XDG_CONFIG_HOME", dir_->filePath("config").toUtf8());
    form_ = std::make_unique<TTestForm>();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    // The form finishes restoring itself only after it is shown, while events are processed. A
    // test that edited the pane earlier could race with that.
    QTRY_VERIFY_WITH_TIMEOUT(form_->Restored, WaitMs);
}

// The form goes first, while the directory that XDG_CONFIG_HOME points to still exists. The
// default destruction order of the members would be the reverse.
void TestMessageListWindow::cleanup()
{
    form_.reset();
    dir_.reset();
}

void TestMessageListWindow::hiddenUntilAskedFor()
{
    // Taken while the list is hidden, to prove at the end that showing and hiding it gives the
    // pane back its room.
    const QSize client = form_->ClientSize();
    QVERIFY(form_->MessageList->isHidden());
    // F6 wherever the focus is in the window.
    form_->SXMemo->setFocus();
    // The key goes to the outgoing pane, not to the list, so this passes only if F6 works from
    // outside the list.
    QTest::keyClick(form_->SXMemo, Qt::Key_F6);
    QVERIFY(form_->MessageList->isVisible());
    QCOMPARE(form_->MessageList->Current(), form_->MessageList->Outgoing);
    QTest::keyClick(form_->SXMemo, Qt::Key_F6);
    QVERIFY(form_->MessageList->isHidden());
    // Polled, because the layout may settle only after further events have been processed.
    QTRY_COMPARE(form_->ClientSize(), client);
}

void TestMessageListWindow::listFollowsEditsOfThePane()
{
    form_->MessageList->show();
    TMessageListPanel* list = form_->MessageList->Outgoing;
    QCOMPARE(list->Model->rowCount(), 0);

    form_->SXMemo->setPlainText(FourMessages);
    // Polled, because the list may follow the text later than the call that changes it. The same
    // goes for the other waits on a row count.
    QTRY_COMPARE_WITH_TIMEOUT(list->Model->rowCount(), 4, WaitMs);
    QCOMPARE(ChecksumCell(list, 0), QStringLiteral("ok"));

    // The user types a wrong checksum over the good one in the first line.
    QTextCursor cursor(form_->SXMemo->document()->findBlockByNumber(0));
    // A byte takes three characters, two digits and a space, so the checksum, byte 9 counted from
    // 0, starts at 9 * 3 = 27. The two Deletes take out "41". The expected value stays 41: 40 + 00
    // + 7F + 00 is BF, its low seven bits are 3F, and 80 - 3F is 41.
    cursor.setPosition(cursor.position() + 27);
    form_->SXMemo->setTextCursor(cursor);
    QTest::keyClick(form_->SXMemo, Qt::Key_Delete);
    QTest::keyClick(form_->SXMemo, Qt::Key_Delete);
    QTest::keyClicks(form_->SXMemo, QStringLiteral("43"));
    QTRY_COMPARE_WITH_TIMEOUT(ChecksumCell(list, 0), QStringLiteral("bad, expected 41"), WaitMs);

    // Breaking the identity request over two lines changes no byte that goes out: no problem.
    // A space typed in front of the second half moves its grid: that is one.
    cursor = QTextCursor(form_->SXMemo->document()->findBlockByNumber(1));
    // Position 9 is the start of the fourth byte, so Return leaves "F0 7E 7F " on one line and "06
    // 01 F7 " on the next.
    cursor.setPosition(cursor.position() + 9);
    form_->SXMemo->setTextCursor(cursor);
    QTest::keyClick(form_->SXMemo, Qt::Key_Return);
    QTest::keyClick(form_->SXMemo, Qt::Key_Space);
    QTRY_COMPARE_WITH_TIMEOUT(
        list->Model->index(1, TMessageListModel::ColumnProblems).data().toString(),
        QStringLiteral("no-end, off-grid"), WaitMs);
    // Removes only the space and keeps the line break, which shows that the space alone caused
    // both problems.
    QTest::keyClick(form_->SXMemo, Qt::Key_Backspace);
    QTRY_COMPARE_WITH_TIMEOUT(
        list->Model->index(1, TMessageListModel::ColumnProblems).data().toString(), QString(),
        WaitMs);
    // The broken request still counts as one message: five lines of text, four rows.
    QCOMPARE(list->Model->rowCount(), 4);

    form_->BClear->click();
    QTRY_COMPARE_WITH_TIMEOUT(list->Model->rowCount(), 0, WaitMs);
    QCOMPARE(list->Summary->text(),
             QStringLiteral("0 bytes, 0 System Exclusive messages, 0 bad checksums, 0 with "
                            "problems"));
}

void TestMessageListWindow::selectionIsHighlightedAndDoubleClickJumps()
{
    form_->MessageList->show();
    TMessageListPanel* list = form_->MessageList->Outgoing;
    // The third message is wrapped over two lines; the highlight covers both pieces.
    form_->SXMemo->setPlainText(QStringLiteral("F0 41 10 42 12 40 00 7F 00 41 F7 \n"
                                               "F0 7E 7F 06 01 F7 \n"
                                               "F0 7E 7F \n"
                                               "09 01 F7 \n"));
    QTRY_COMPARE_WITH_TIMEOUT(list->Model->rowCount(), 3, WaitMs);

    SelectRows(list, {1, 2});
    // The marks come in row order, one for each selected message, however many lines it covers.
    const auto marks = form_->SXMemo->extraSelections();
    QCOMPARE(marks.size(), 2);
    QCOMPARE(marks[0].cursor.selectedText(), QStringLiteral("F0 7E 7F 06 01 F7"));
    // QTextCursor::selectedText() gives a line break as U+2029 instead of a newline. The space
    // before it belongs to the first piece; the one after the final F7 is left out.
    QCOMPARE(marks[1].cursor.selectedText(), QStringLiteral("F0 7E 7F \u2029"
                                                            "09 01 F7"));

    // visualRect() gives viewport coordinates, so the row has to be scrolled into view before its
    // centre can be clicked.
    list->View->scrollTo(list->Model->index(2, 0));
    const QRect cell = list->View->visualRect(list->Model->index(2, 0));
    QVERIFY2(list->View->viewport()->rect().contains(cell.center()), "row 2 is on screen");
    // The first click of a double-click presses the row; QTest's double-click alone does not.
    QTest::mouseClick(list->View->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(list->View->viewport(), Qt::LeftButton, {}, cell.center());
    // Blocks count from 0, so block 2 is the third line, where the wrapped message begins, not the
    // line where it ends.
    QCOMPARE(form_->SXMemo->textCursor().blockNumber(), 2);
    QCOMPARE(form_->SXMemo->textCursor().positionInBlock(), 0);

    list->View->clearSelection();
    QVERIFY(form_->SXMemo->extraSelections().isEmpty());
}

// The same on the incoming pane, which draws the marks itself: a message that arrived as two
// dump lines is marked over both, and a double-click puts the pane's cursor on its first byte.
void TestMessageListWindow::incomingSelectionIsHighlightedAndDoubleClickJumps()
{
    // With both ports on the Loopback, what the form sends comes back into its own incoming pane.
    LoopbackEntry(form_->MidiIn1)->trigger();
    LoopbackEntry(form_->MidiOut1)->trigger();
    // 150 bytes of filler below 80, so that nothing between the F0 and the F7 set next can end the
    // message early.
    QByteArray longOne(150, char(0x21));
    longOne[0] = char(0xF0);
    longOne[longOne.size() - 1] = char(0xF7);
    form_->SXMemo->setPlainText(QStringLiteral("F0 41 10 42 12 40 00 7F 00 41 F7\n"
                                               "F0 7E 7F 06 01 F7\n") +
                                QString::fromLatin1(longOne.toHex(' ').toUpper()));
    form_->BSend->click();
    // Waits for all 167 bytes; the line count and the rows below are only settled once the long
    // message is complete.
    QTRY_COMPARE_WITH_TIMEOUT(PaneBytes(*form_->SXInput).size(), 11 + 6 + 150, WaitMs);
    QCOMPARE(form_->SXInput->LineCount(), 4); // 150 bytes: 84 and 66

    form_->MessageList->show();
    // The clicks below go to the incoming view, which has to be on the front tab to receive them.
    form_->MessageList->Tabs->setCurrentWidget(form_->MessageList->Incoming);
    TMessageListPanel* list = form_->MessageList->Incoming;
    QTRY_COMPARE_WITH_TIMEOUT(list->Model->rowCount(), 3, WaitMs);
    SelectRows(list, {1, 2});
    const auto marks = form_->SXInput->Marks();
    QCOMPARE(marks.size(), std::size_t{2});
    QCOMPARE(form_->SXInput->TextBetween(marks[0].first, marks[0].second),
             QStringLiteral("F0 7E 7F 06 01 F7"));
    QCOMPARE(marks[1].first, (TPanePos{2, 0}));
    // The end is the column just past the last digit: 66 bytes take 3 * 66 characters, less the
    // space after the last one, which gives 197.
    QCOMPARE(marks[1].second, (TPanePos{3, 3 * 66 - 1}));
    // The marker colour is on screen.
    const QImage shown = form_->SXInput->viewport()->grab().toImage();
    bool marked = false;
    for (int y = 0; y < shown.height() && !marked; ++y)
        for (int x = 0; x < shown.width() && !marked; ++x)
            marked = shown.pixelColor(x, y) == QColor(255, 236, 150);
    QVERIFY2(marked, "no marked pair is drawn");

    list->View->scrollTo(list->Model->index(2, 0));
    const QRect cell = list->View->visualRect(list->Model->index(2, 0));
    QTest::mouseClick(list->View->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(list->View->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(form_->SXInput->CursorPos(), (TPanePos{2, 0}));
    // The jump also moves the keyboard focus from the list to the pane.
    QVERIFY(form_->SXInput->hasFocus());

    list->View->clearSelection();
    QVERIFY(form_->SXInput->Marks().empty());
}

void TestMessageListWindow::fixChecksumChangesOnlyTheChecksumPairs()
{
    form_->MessageList->show();
    TMessageListPanel* list = form_->MessageList->Outgoing;
    form_->SXMemo->setPlainText(FourMessages);
    QTRY_COMPARE_WITH_TIMEOUT(list->Model->rowCount(), 4, WaitMs);

    // The selection deliberately includes a good checksum and a message without one, yet only two
    // corrections are counted.
    list->View->selectAll();
    form_->MessageList->FixChecksums1->trigger();
    QCOMPARE(form_->StatusLine(), QStringLiteral("2 checksums were corrected."));
    QString expected = FourMessages;
    // The neighbouring bytes make each pattern match in one place only. 3F fits because 00 0A and
    // 01 to 0A add up to 41, and 41 + 3F is 80, whose low seven bits are zero.
    expected.replace(QStringLiteral("09 0A 00 F7"), QStringLiteral("09 0A 3F F7"));
    expected.replace(QStringLiteral("7F 00 42 F7"), QStringLiteral("7F 00 41 F7"));
    // Comparing the whole text also proves that spaces, line breaks and the other messages were
    // left alone.
    QCOMPARE(form_->SXMemo->toPlainText(), expected);
    for (int row = 0; row < 4; ++row)
        QVERIFY(ChecksumCell(list, row) != QStringLiteral("bad"));
    // Correcting edits the pane, which the list follows, yet the selection has to survive it so
    // that a further action applies to the same messages.
    QCOMPARE(list->SelectedRows(), (std::vector<int>{0, 1, 2, 3}));

    // One step back on the undo stack brings both back.
    form_->SXMemo->undo();
    QCOMPARE(form_->SXMemo->toPlainText(), FourMessages);

    form_->MessageList->FixChecksums1->trigger();
    // Row 0 has a good checksum and row 1 has none, so neither counts as bad.
    SelectRows(list, {0, 1});
    form_->MessageList->FixChecksums1->trigger();
    QCOMPARE(form_->StatusLine(), QStringLiteral("No selected message has a bad checksum."));
}

void TestMessageListWindow::sendSelectedSendsEachMessageWhole()
{
    QAction* in = LoopbackEntry(form_->MidiIn1);
    QAction* out = LoopbackEntry(form_->MidiOut1);
    QVERIFY(in && out);
    in->trigger();
    out->trigger();

    // A 300-byte message loads as four lines of the pane; Send would cut it in four.
    QByteArray dump = QByteArray::fromHex("F07E7F0601F7");
    QByteArray longOne(1, char(0xF0));
    // The mask keeps the 298 data bytes below 80, so no status byte splits the message. With F0
    // and F7 it is 300 bytes long, and the dump is 6 + 300 + 6 = 312.
    for (int i = 0; i < 298; ++i)
        longOne.append(static_cast<char>(i & 0x7F));
    longOne.append(char(0xF7));
    dump += longOne + QByteArray::fromHex("F07E7F0901F7");
    const QString name = dir_->filePath("three.syx");
    {
        // The inner scope closes the file, so its contents are written out before Load reads it.
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(dump), dump.size());
    }
    form_->Workbench->Load(name);
    form_->MessageList->show();
    TMessageListPanel* list = form_->MessageList->Outgoing;
    QTRY_COMPARE_WITH_TIMEOUT(list->Model->rowCount(), 3, WaitMs);
    // Over four lines of the pane, and still no problem: it goes out whole.
    QCOMPARE(list->Model->index(1, TMessageListModel::ColumnProblems).data().toString(), QString());
    QCOMPARE(list->Summary->text(),
             QStringLiteral("312 bytes, 3 System Exclusive messages, 0 bad checksums, 0 with "
                            "problems"));

    // Row 0 is left out, so 306 bytes should arrive and not the 312 of the whole dump.
    SelectRows(list, {1, 2});
    QTest::keyClick(list->View, Qt::Key_F5);
    QCOMPARE(form_->StatusLine(), QStringLiteral("Sys Ex was sent succesfully."));
    const QByteArray sent = longOne + QByteArray::fromHex("F07E7F0901F7");
    QTRY_COMPARE_WITH_TIMEOUT(PaneBytes(*form_->SXInput).size(), sent.size(), WaitMs);
    // The size only tells that everything has arrived; this comparison proves the content and the
    // order.
    QCOMPARE(PaneBytes(*form_->SXInput), sent);

    // The incoming list shows the two as they came: whole, one message each.
    form_->MessageList->Tabs->setCurrentWidget(form_->MessageList->Incoming);
    TMessageListPanel* incoming = form_->MessageList->Incoming;
    QTRY_COMPARE_WITH_TIMEOUT(incoming->Model->rowCount(), 2, WaitMs);
    QCOMPARE(incoming->Model->index(0, TMessageListModel::ColumnLength).data().toString(),
             QStringLiteral("300"));
    QCOMPARE(incoming->Model->index(1, TMessageListModel::ColumnKind).data().toString(),
             QStringLiteral("gm-on: device 7F"));

    // With no output device, Send selected says so and sends nothing.
    form_->MessageList->Tabs->setCurrentWidget(list);
    LoopbackEntry(form_->MidiOut1)->trigger(); // the same entry again leaves it open
    form_->MidiOutMenu->Port()->Close();
    SelectRows(list, {0});
    form_->MessageList->SendSelected1->trigger();
    QCOMPARE(form_->StatusLine(), QStringLiteral("You have not selected a midi-out port."));
}

void TestMessageListWindow::sendSelectedRefusesTextOffTheGrid()
{
    LoopbackEntry(form_->MidiIn1)->trigger();
    LoopbackEntry(form_->MidiOut1)->trigger();
    form_->SXMemo->setPlainText(QStringLiteral("F0 7E 7F 06 01 F7 \nF0 43 zz F7\n"));
    form_->MessageList->show();
    TMessageListPanel* list = form_->MessageList->Outgoing;
    QTRY_COMPARE_WITH_TIMEOUT(list->Model->rowCount(), 2, WaitMs);
    QCOMPARE(list->Model->index(1, TMessageListModel::ColumnProblems).data().toString(),
             QStringLiteral("off-grid"));

    // The good message comes first in the selection, so sending one by one until the bad one would
    // already have let it out. The text has to be checked before the first byte goes.
    SelectRows(list, {0, 1});
    QTest::keyClick(list->View, Qt::Key_F5);
    // Lines and columns are counted from 1 for the user: "F0 43 " fills columns 1 to 6, so the
    // first z is in column 7.
    QCOMPARE(form_->StatusLine(),
             QStringLiteral("Nothing was sent: line 2, column 7 holds \"z\" where a hex digit "
                            "belongs."));

    // The good message alone goes; had anything gone before, it would arrive first.
    SelectRows(list, {0});
    QTest::keyClick(list->View, Qt::Key_F5);
    QCOMPARE(form_->StatusLine(), QStringLiteral("Sys Ex was sent succesfully."));
    const QByteArray good = QByteArray::fromHex("F07E7F0601F7");
    QTRY_COMPARE_WITH_TIMEOUT(PaneBytes(*form_->SXInput).size(), good.size(), WaitMs);
    QCOMPARE(PaneBytes(*form_->SXInput), good);
}

void TestMessageListWindow::saveAndCopySelected()
{
    form_->MessageList->show();
    TMessageListPanel* list = form_->MessageList->Outgoing;
    form_->SXMemo->setPlainText(FourMessages);
    QTRY_COMPARE_WITH_TIMEOUT(list->Model->rowCount(), 4, WaitMs);
    // Picked in reverse on purpose: the file and the clipboard below hold row 1 before row 3, in
    // list order.
    SelectRows(list, {3, 1});

    const QString name = dir_->filePath("two.syx");
    form_->MessageList->SaveSelectedTo(name);
    QCOMPARE(form_->StatusLine(), name + " was saved succesfully.");
    QFile file(name);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file holds raw bytes, 6 + 11 of them, and not hex text. The bad checksum 42 is saved as
    // it stands; only the correcting action changes it.
    QCOMPARE(file.readAll().toHex(' ').toUpper(),
             QByteArray("F0 7E 7F 06 01 F7 F0 41 10 42 12 40 00 7F 00 42 F7"));

    form_->MessageList->CopySelected1->trigger();
    QCOMPARE(form_->StatusLine(), QStringLiteral("2 messages were copied."));
    QCOMPARE(QApplication::clipboard()->text(),
             QStringLiteral("F0 7E 7F 06 01 F7 \nF0 41 10 42 12 40 00 7F 00 42 F7 \n"));

    // Short messages between dumps come apart again, one per line.
    form_->SXMemo->setPlainText(QStringLiteral("F0 7E 7F 06 01 F7 90 3C 7F 80 3C 00 C0 05\n"));
    // The three short messages share one row, after the row of the System Exclusive message.
    QTRY_COMPARE_WITH_TIMEOUT(list->Model->rowCount(), 2, WaitMs);
    SelectRows(list, {1});
    form_->MessageList->CopySelected1->trigger();
    // The split follows the length that each status byte implies: 90 and 80 take two data bytes,
    // C0 takes one.
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("90 3C 7F \n80 3C 00 \nC0 05 \n"));
}

void TestMessageListWindow::nothingSelectedIsSaid()
{
    form_->SXMemo->setPlainText(FourMessages);
    // The list is still hidden here, so the answer points to F6; once it is shown, the answer is
    // only that nothing is selected.
    form_->MessageList->SendSelected1->trigger();
    QCOMPARE(form_->StatusLine(),
             QStringLiteral("Show the message list (F6) and select messages first."));
    form_->MessageList->show();
    const QString name = dir_->filePath("none.syx");
    form_->MessageList->SaveSelectedTo(name);
    QCOMPARE(form_->StatusLine(), QStringLiteral("No message is selected."));
    // The refusal has to come before the file is created, or an empty one would be left behind.
    QVERIFY(!QFile::exists(name));
}

void TestMessageListWindow::sixtyFourThousandRowsFillAsTheListScrolls()
{
    QString text;
    for (int i = 0; i < 64000; ++i)
        text += QStringLiteral("F0 7E 7F 09 01 F7 \n");
    form_->SXMemo->setPlainText(text);
    form_->MessageList->show();
    TMessageListPanel* list = form_->MessageList->Outgoing;
    // MessageCount() is the full number found in the text, while rowCount() is only what the view
    // has been given so far, at first one Chunk.
    QTRY_COMPARE_WITH_TIMEOUT(list->Model->MessageCount(), 64000, WaitMs);
    QCOMPARE(list->Model->rowCount(), TMessageListModel::Chunk);

    // Reaching the end makes the view ask the model for more rows, as Qt's item views do when
    // canFetchMore() is true.
    list->View->scrollToBottom();
    QTRY_VERIFY_WITH_TIMEOUT(list->Model->rowCount() > TMessageListModel::Chunk, WaitMs);
    // Fetches the rest directly instead of scrolling repeatedly. It also makes selectAll() below
    // cover all 64000 rows, since a view can select only rows the model has handed out.
    while (list->Model->canFetchMore({}))
        list->Model->fetchMore({});
    QCOMPARE(list->Model->rowCount(), 64000);
    // The last row starts after 63999 messages of 6 bytes each: 63999 * 6 = 383994.
    QCOMPARE(list->Model->index(63999, TMessageListModel::ColumnOffset).data().toString(),
             QStringLiteral("383994"));

    list->View->selectAll();
    // The highlight is capped so the pane stays quick to paint.
    QVERIFY(form_->SXMemo->extraSelections().size() < 64000);
    QVERIFY(!form_->SXMemo->extraSelections().isEmpty());
}

// Supplies main() with a QApplication, which the widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestMessageListWindow)
#include "tst_messagelist_window.moc"
