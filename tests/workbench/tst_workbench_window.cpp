#include "FormWorkbench.h"
#include "General.h"
#include "HexText.h"
#include "IncomingPaneText.h"
#include "RestoredForm.h"
#include "Unit1.h"

#include "Loopback.h"
#include "MidiIn.h"
#include "MidiOut.h"
#include "MidiService.h"
#include "Midimenu.h"
#include "PacingDialog.h"
#include "SendMonitor.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <vector>

namespace {

constexpr int WaitMs = 120000;

// The device menu's entry for the Loopback, as the user picks it.
QAction* LoopbackEntry(QMenu* menu)
{
    for (QAction* entry : menu->actions())
        if (TMidiMenuBase::Caption(entry) == midisvc::LoopbackName)
            return entry;
    return nullptr;
}

// Several SysEx messages of different lengths, like a synthesizer's bulk dump.
QByteArray SeveralDumps(int total, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes;
    while (bytes.size() < total) {
        const int length = static_cast<int>(random.bounded(1, 4000));
        bytes.append(char(0xF0));
        for (int i = 0; i < length && bytes.size() < total - 1; ++i)
            bytes.append(static_cast<char>(random.bounded(0x80)));
        bytes.append(char(0xF7));
    }
    return bytes;
}

// The bytes a pane's lines hold, in line order.
QByteArray PaneBytes(const QPlainTextEdit& pane)
{
    QByteArray bytes;
    std::vector<std::uint8_t> buffer(MaxLineBytes);
    for (QTextBlock block = pane.document()->begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        const std::size_t count = HexLineToBytes(QStringView(text), buffer);
        bytes.append(reinterpret_cast<const char*>(buffer.data()), static_cast<qsizetype>(count));
    }
    return bytes;
}

bool WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<cannot read>");
}

// Answers the file dialog that is about to open with a file name, as a user would.
void AnswerDialog(const QString& path)
{
    QTimer::singleShot(0, [path] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            AnswerDialog(path);
            return;
        }
        // The user types the name and presses Enter.
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(edit);
        edit->setText(path);
        QTest::keyClick(edit, Qt::Key_Return);
    });
}

using TTestForm = TRestoredForm;

} // namespace

class TestWorkbenchWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void dialogsHaveTheirTitlesAndFilters();
    void loadedDumpArrivesWholeOverTheLoopback();
    void capturedDumpSavesAsTheOriginalFile();
    void shortMessagesArriveAsShortLines();
    void selectionAndCopyCrossLineGroups();
    void clearInDuringACapture();
    void cancelledDialogChangesNothing();
    void dialogsStartInTheFolderLastUsed();
    void floodOfShortMessagesLosesNothingUntold_data();
    void floodOfShortMessagesLosesNothingUntold();
    void floodOfSysExKeepsItsLossOnTheStatusLine();
    void fullIncomingPaneSaysWhatItDidNotShow();
    void pacingIsKeptPerDeviceAcrossRestarts();
    void longDumpIsCountedAndShownWhileItArrives();
    void stopFromTheMenuEndsAPacedSendCleanly();
    void sendRefusesTextOffTheGrid_data();
    void sendRefusesTextOffTheGrid();
    void captureIsSavedWithCtrlShiftS();
    void emptyPaneSavesNoFile();
    void saveDialogsRememberTheirFolderAcrossStarts();
    void closeQuestionHasThreeAnswers_data();
    void closeQuestionHasThreeAnswers();
    void progressCountsMessagesNotLines();
    void pacingLabelsShowNoAmpersand();

private:
    // A dump of count SysEx messages of length bytes, and the pane text Open makes of it.
    static QByteArray PacedDump(int count, int length);
    // Caps the Loopback's output at bytesPerSecond, as the user does in Midi Out > Pacing.
    void CapRate(int bytesPerSecond);
    // Midi Out > Pacing...: what the dialog showed; answer changes it and says OK or Cancel.
    QString PacingShown(const std::function<void(TPacingDialog&)>& answer);
    void Restart();
    std::unique_ptr<TTestForm> form_;
    std::unique_ptr<QTemporaryDir> dir_;
};

void TestWorkbenchWindow::initTestCase()
{
    GeneralInitialization();
    Unit1Initialization();
}

void TestWorkbenchWindow::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    // A first run every time: no devices stored by the window of the test before.
    qputenv("XDG_CONFIG_HOME", dir_->filePath("config").toUtf8());
    form_ = std::make_unique<TTestForm>();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    // The deferred restore of the stored devices comes first, as in the program.
    QTRY_VERIFY_WITH_TIMEOUT(form_->Restored, WaitMs);
    // Midi In > Loopback and Midi Out > Loopback, as a user would choose them.
    QAction* in = LoopbackEntry(form_->MidiIn1);
    QAction* out = LoopbackEntry(form_->MidiOut1);
    QVERIFY(in && out);
    in->trigger();
    out->trigger();
    QVERIFY(!form_->MidiInMenu->Port()->IsClosed());
    QVERIFY(!form_->MidiOutMenu->Port()->IsClosed());
}

void TestWorkbenchWindow::cleanup()
{
    form_.reset();
    dir_.reset();
}

void TestWorkbenchWindow::dialogsHaveTheirTitlesAndFilters()
{
    QCOMPARE(form_->OpenDlg->windowTitle(), QStringLiteral("Open Sys-Ex File"));
    QCOMPARE(form_->SaveDlg->windowTitle(), QStringLiteral("Save Sys-Ex file"));
    QCOMPARE(form_->SaveInputDlg->windowTitle(), QStringLiteral("Save Midi In as Sys-Ex file"));
    for (QFileDialog* dialog : {form_->OpenDlg, form_->SaveDlg, form_->SaveInputDlg}) {
        QCOMPARE(dialog->nameFilters(),
                 (QStringList{"Sys Ex (*.syx)", "MIDI file (*.mid *.midi)", "All (*)"}));
        QCOMPARE(dialog->selectedNameFilter(), QStringLiteral("Sys Ex (*.syx)"));
    }
    // A saved name typed without an extension gets ".syx", or the Open dialog would hide it.
    QCOMPARE(form_->OpenDlg->defaultSuffix(), QString());
    QCOMPARE(form_->SaveDlg->defaultSuffix(), QStringLiteral("syx"));
    QCOMPARE(form_->SaveInputDlg->defaultSuffix(), QStringLiteral("syx"));
    QCOMPARE(form_->OpenDlg->acceptMode(), QFileDialog::AcceptOpen);
    QCOMPARE(form_->SaveDlg->acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(form_->SaveInputDlg->acceptMode(), QFileDialog::AcceptSave);
    QVERIFY(!form_->SaveDlg->testOption(QFileDialog::DontConfirmOverwrite));
    QVERIFY(!form_->SaveInputDlg->testOption(QFileDialog::DontConfirmOverwrite));
}

void TestWorkbenchWindow::loadedDumpArrivesWholeOverTheLoopback()
{
    const QByteArray dump = SeveralDumps(64 * 1024, 4);
    const QString name = dir_->filePath("bank.syx");
    {
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(dump), dump.size());
    }

    AnswerDialog(name);
    form_->Open1->trigger();
    QCOMPARE(form_->StatusLine(), name + " was loaded succesfully.");
    QCOMPARE(PaneBytes(*form_->SXMemo), dump);

    QTest::keyClick(form_->SXMemo, Qt::Key_F4);

    QCOMPARE(form_->StatusLine(), QStringLiteral("Sys Ex was sent succesfully."));

    QTRY_COMPARE_WITH_TIMEOUT(PaneBytes(*form_->SXInput).size(), dump.size(), WaitMs);
    QCOMPARE(PaneBytes(*form_->SXInput), dump);
    QVERIFY2(form_->StatusLine().startsWith("Received "), qPrintable(form_->StatusLine()));
    QVERIFY(form_->StatusLine().endsWith(" bytes succesfully."));
}

void TestWorkbenchWindow::capturedDumpSavesAsTheOriginalFile()
{
    const QByteArray dump = SeveralDumps(64 * 1024, 9);
    const QString original = dir_->filePath("original.syx");
    {
        QFile file(original);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(dump), dump.size());
    }
    form_->Workbench->Load(original);
    form_->BSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(PaneBytes(*form_->SXInput).size(), dump.size(), WaitMs);

    // The user copies what arrived into the outgoing pane and saves it.
    form_->BClear->click();
    form_->SXInput->selectAll();
    form_->SXInput->copy();
    form_->SXMemo->paste();
    const QString saved = dir_->filePath("captured"); // no extension: ".syx" is added
    AnswerDialog(saved);
    form_->SaveAs1->trigger();

    QCOMPARE(form_->StatusLine(), saved + ".syx was saved succesfully.");
    QCOMPARE(ReadAll(saved + ".syx"), dump);
    QVERIFY(!QFile::exists(saved));
}

void TestWorkbenchWindow::shortMessagesArriveAsShortLines()
{
    form_->SXMemo->setPlainText("90 3C 7F\nC0 05\nF0 7E 7F 06 01 F7\n80 3C 00");
    form_->BSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(form_->SXInput->LineCount(), 4, WaitMs);
    QCOMPARE(form_->SXInput->toPlainText(),
             QStringLiteral("90 3C 7F\nC0 05 00\nF0 7E 7F 06 01 F7 \n80 3C 00"));
}

// What arrived is selected with the mouse and with Shift and the cursor keys, across the
// lines of one message and into the next message's, and copied as the text the pane shows.
void TestWorkbenchWindow::selectionAndCopyCrossLineGroups()
{
    // A 100-byte message (two dump lines: 84 and 16 bytes), then a short message and a small
    // message: three line groups.
    QByteArray first(100, char(0x12));
    first[0] = char(0xF0);
    first[first.size() - 1] = char(0xF7);
    form_->SXMemo->setPlainText(QString::fromLatin1(first.toHex(' ').toUpper()) +
                                QStringLiteral("\n90 3C 7F\nF0 7E 7F 06 01 F7"));
    form_->BSend->click();
    TIncomingPane* pane = form_->SXInput;
    QTRY_COMPARE_WITH_TIMEOUT(pane->LineCount(), 4, WaitMs);
    pane->resize(600, 300);
    QTRY_COMPARE(pane->viewport()->width() > 400, true);
    QCOMPARE(pane->Bytes().LineText(1),
             QString::fromLatin1(first.right(16).toHex(' ').toUpper()) + ' ');

    // Drag from the middle of the first message's second line to the middle of the last line.
    const QRect from = pane->CharacterRect({1, 6});
    const QRect to = pane->CharacterRect({3, 9});
    QTest::mousePress(pane->viewport(), Qt::LeftButton, {}, from.topLeft() + QPoint(1, 2));
    QTest::mouseMove(pane->viewport(), to.topLeft() + QPoint(1, 2));
    QTest::mouseRelease(pane->viewport(), Qt::LeftButton, {}, to.topLeft() + QPoint(1, 2));
    QCOMPARE(pane->SelectionStart(), (TPanePos{1, 6}));
    QCOMPARE(pane->SelectionEnd(), (TPanePos{3, 9}));
    const QString expected =
        pane->Bytes().LineText(1).mid(6) + QStringLiteral("\n90 3C 7F\nF0 7E 7F ");
    QTest::keyClick(pane, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), expected);

    // Shift+Right takes two characters more; Shift+Up ends the selection one row higher, at
    // the end of the short line there.
    QTest::keyClick(pane, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(pane, Qt::Key_Right, Qt::ShiftModifier);
    QCOMPARE(pane->SelectedText(), expected + QStringLiteral("06"));
    QTest::keyClick(pane, Qt::Key_Up, Qt::ShiftModifier);
    QCOMPARE(pane->CursorPos(), (TPanePos{2, 8}));
    QCOMPARE(pane->SelectedText(), pane->Bytes().LineText(1).mid(6) + QStringLiteral("\n90 3C 7F"));

    // Ctrl+A and Ctrl+C give everything, which reads back as the bytes that arrived.
    QTest::keyClick(pane, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(pane, Qt::Key_C, Qt::ControlModifier);
    const QString all = QApplication::clipboard()->text();
    QCOMPARE(all, pane->toPlainText());
    QCOMPARE(all.count(QLatin1Char('\n')), 3);
    // The context menu's Copy does the same; a click without Shift ends the selection.
    const std::unique_ptr<QMenu> menu(pane->createStandardContextMenu({}));
    QVERIFY(menu->actions().constFirst()->isEnabled());
    QTest::mouseClick(pane->viewport(), Qt::LeftButton, {}, from.topLeft() + QPoint(1, 2));
    QVERIFY(!pane->HasSelection());
}

// Clear In while a dump streams in: the pane empties at once, and what arrives afterwards
// follows on from an empty pane, every byte of it.
void TestWorkbenchWindow::clearInDuringACapture()
{
    const QByteArray dump = SeveralDumps(4 << 20, 21);
    const QString name = dir_->filePath("stream.syx");
    {
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(dump), dump.size());
    }
    form_->Workbench->Load(name);
    form_->BSend->click();
    TIncomingPane* pane = form_->SXInput;
    QTRY_VERIFY_WITH_TIMEOUT(pane->Bytes().ByteCount() > 64 * 1024, WaitMs);
    pane->selectAll();
    form_->BClearInput->click();
    QVERIFY(pane->Bytes().ByteCount() < std::uint64_t(dump.size()));
    QCOMPARE(pane->CharacterCount() == 0, pane->LineCount() == 0);
    QVERIFY(!pane->HasSelection());
    QTRY_VERIFY_WITH_TIMEOUT(!form_->MidiOutMenu->Port()->StillSending().value_or(false), WaitMs);
    // Quiet: nothing more arrives for half a second.
    for (std::uint64_t before = ~0ull; before != pane->Bytes().ByteCount();) {
        before = pane->Bytes().ByteCount();
        QTest::qWait(500);
    }
    const QByteArray shown = PaneBytes(*pane);
    QVERIFY(!shown.isEmpty());
    QVERIFY2(dump.endsWith(shown), "what came after Clear In is not the rest of the dump");
    QVERIFY(shown.size() < dump.size());
    // The view draws what it holds, up to its last line.
    pane->SetCursorPos({pane->LineCount(), 0});
    QCOMPARE(pane->verticalScrollBar()->value(), pane->verticalScrollBar()->maximum());
    QCOMPARE(pane->toPlainText().size(), pane->CharacterCount());
}

void TestWorkbenchWindow::cancelledDialogChangesNothing()
{
    form_->SXMemo->setPlainText("F0 43 F7");
    form_->SetStatusLine("before");
    QTimer::singleShot(0, [] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    form_->Open1->trigger();
    QCOMPARE(form_->StatusLine(), QStringLiteral("before"));
    QCOMPARE(form_->SXMemo->toPlainText(), QStringLiteral("F0 43 F7"));
}

// A dump opened from a folder is captured and saved back beside it; the next Open starts where
// the last file was saved.
void TestWorkbenchWindow::dialogsStartInTheFolderLastUsed()
{
    QVERIFY(QDir(dir_->path()).mkpath("dumps"));
    QVERIFY(QDir(dir_->path()).mkpath("captures"));
    const QString dumps = QDir(dir_->filePath("dumps")).canonicalPath();
    const QString captures = QDir(dir_->filePath("captures")).canonicalPath();
    {
        QFile file(dumps + "/patch.syx");
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(QByteArray::fromHex("F043F7")) == 3);
    }
    AnswerDialog(dumps + "/patch.syx");
    form_->Open1->trigger();
    QCOMPARE(form_->StatusLine(), dumps + "/patch.syx was loaded succesfully.");
    QCOMPARE(form_->SaveDlg->directory().canonicalPath(), dumps);

    AnswerDialog(captures + "/take1.syx");
    form_->SaveAs1->trigger();
    QCOMPARE(form_->StatusLine(), captures + "/take1.syx was saved succesfully.");
    QCOMPARE(form_->OpenDlg->directory().canonicalPath(), captures);
}

void TestWorkbenchWindow::floodOfShortMessagesLosesNothingUntold_data()
{
    QTest::addColumn<QList<int>>("captures");
    QTest::addRow("4,000 notes") << QList<int>{4000};
    // Enough to fill the window's notice queue too, which then refuses reports of losses.
    QTest::addRow("20,000 notes") << QList<int>{20000};
    // Clear In starts a new capture: its count must not carry the losses of the one before.
    QTest::addRow("two captures") << QList<int>{4000, 4000};
}

// Thousands of short messages sent while the window is busy sending can outrun the input
// queue; whatever it had to drop, the status line must say so.
void TestWorkbenchWindow::floodOfShortMessagesLosesNothingUntold()
{
    QFETCH(QList<int>, captures);
    const QRegularExpression lost(QStringLiteral("^The input queue was full: (\\d+) MIDI events "
                                                 "were lost\\.$"));
    for (const int count : captures) {
        form_->BClearInput->click();
        QStringList lines;
        for (int i = 0; i < count; ++i)
            lines.append(i % 2 ? QStringLiteral("80 3C 00") : QStringLiteral("90 3C 7F"));
        form_->SXMemo->setPlainText(lines.join(QLatin1Char('\n')));
        form_->BSend->click();

        const auto accounted = [&] {
            const QRegularExpressionMatch match = lost.match(form_->StatusLine());
            const int dropped = match.hasMatch() ? match.captured(1).toInt() : 0;
            const int shown =
                form_->SXInput->toPlainText().isEmpty() ? 0 : form_->SXInput->LineCount();
            return shown + dropped;
        };
        QTRY_COMPARE_WITH_TIMEOUT(accounted(), count, WaitMs);
        qInfo("%d of %d notes lost", count - form_->SXInput->LineCount(), count);
    }
}

// A flood of SysEx messages sent while the window is too busy to take them in (more than the
// 32 MiB the driver core holds for it): each that arrives says "Received ... succesfully.",
// and none of those may hide that others of the same capture were lost.
void TestWorkbenchWindow::floodOfSysExKeepsItsLossOnTheStatusLine()
{
    form_->BClearInput->click();
    TMidiOutput* port = form_->MidiOutMenu->Port();
    QVERIFY(!port->IsClosed());
    const int floodMb = qEnvironmentVariableIntValue("TREVLO_FLOOD_MB");
    const qsizetype size = qsizetype(floodMb > 0 ? floodMb : 40) << 20;
    QByteArray message(300, char(0x11));
    message[0] = char(0xF0);
    message[message.size() - 1] = char(0xF7);
    for (qsizetype at = 0; at < size; at += message.size())
        port->SendLong(reinterpret_cast<const std::uint8_t*>(message.constData()),
                       static_cast<std::uint16_t>(message.size()));
    const auto shown = [&] { return form_->SXInput->CharacterCount(); };
    // Quiet: nothing more arrives for a second.
    qsizetype before = -1;
    for (qsizetype now = shown(); now != before; now = shown()) {
        before = now;
        QTest::qWait(1000);
    }
    const qsizetype messages = PaneBytes(*form_->SXInput).count(char(0xF0));
    qInfo("%lld of %lld messages shown; %s", static_cast<long long>(messages),
          static_cast<long long>(size / message.size()), qPrintable(form_->StatusLine()));
    if (messages < size / message.size())
        QVERIFY2(form_->StatusLine().startsWith(QStringLiteral("The input queue was full: ")),
                 qPrintable(form_->StatusLine()));
    form_->BClearInput->click();
}

void TestWorkbenchWindow::fullIncomingPaneSaysWhatItDidNotShow()
{
    form_->Workbench->Receiver().LineLimit = 10;
    // One SysEx of 2000 bytes: 24 dump lines in the pane's form, of which 10 fit.
    QByteArray dump(1, char(0xF0));
    for (int i = 0; i < 1998; ++i)
        dump.append(static_cast<char>(i % 0x80));
    dump.append(char(0xF7));
    const QString name = dir_->filePath("big.syx");
    {
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(dump), dump.size());
    }
    form_->Workbench->Load(name);
    form_->BSend->click();

    QTRY_VERIFY_WITH_TIMEOUT(form_->StatusLine().startsWith("The incoming pane is full"), WaitMs);
    QCOMPARE(form_->SXInput->LineCount(), 10);
    const QByteArray shown = PaneBytes(*form_->SXInput);
    QCOMPARE(shown, dump.left(shown.size()));
    QTRY_COMPARE_WITH_TIMEOUT(form_->StatusLine(),
                              QStringLiteral("The incoming pane is full (10 lines): %1 received "
                                             "bytes were not shown. Clear In makes room.")
                                  .arg(dump.size() - shown.size()),
                              WaitMs);

    // Clear In makes room again.
    form_->BClearInput->click();
    form_->SXMemo->setPlainText("F0 7E 00 06 01 F7");
    form_->BSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(form_->SXInput->toPlainText(), QStringLiteral("F0 7E 00 06 01 F7 "),
                              WaitMs);
    QCOMPARE(form_->StatusLine(), QStringLiteral("Received 6 bytes succesfully."));
}

QTEST_MAIN(TestWorkbenchWindow)
#include "tst_workbench_window.moc"

QString TestWorkbenchWindow::PacingShown(const std::function<void(TPacingDialog&)>& answer)
{
    QString shown;
    QTimer::singleShot(0, [&shown, answer] {
        auto* dialog = qobject_cast<TPacingDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            shown = QStringLiteral("<no dialog>");
            return;
        }
        shown = dialog->PauseEdit->text() + " / " + dialog->RateEdit->text();
        answer(*dialog);
    });
    form_->Pacing1->trigger();
    // No dialog came: the answer is still waiting to look for it.
    if (shown.isEmpty())
        QCoreApplication::processEvents();
    return shown;
}

void TestWorkbenchWindow::Restart()
{
    // Closed as the user closes it: the devices are stored then.
    form_->close();
    form_ = std::make_unique<TTestForm>();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    QTRY_VERIFY_WITH_TIMEOUT(form_->Restored, WaitMs);
    QVERIFY(!form_->MidiOutMenu->Port()->IsClosed());
}

void TestWorkbenchWindow::pacingIsKeptPerDeviceAcrossRestarts()
{
    TMidiOutput* port = form_->MidiOutMenu->Port();
    QCOMPARE(PacingShown([](TPacingDialog& d) {
                 d.PauseEdit->setValue(90);
                 d.reject();
             }),
             QStringLiteral("0 ms / no limit"));
    QCOMPARE(port->Pacing().pauseMs, 0u);
    QCOMPARE(PacingShown([](TPacingDialog& d) {
                 d.PauseEdit->setValue(150);
                 d.findChild<QPushButton*>(QStringLiteral("DinButton"))->click();
                 d.accept();
             }),
             QStringLiteral("0 ms / no limit"));
    // At once for the open output, also for a Send already on its way.
    QCOMPARE(port->Pacing().pauseMs, 150u);
    QCOMPARE(port->Pacing().bytesPerSecond, 3125u);

    Restart();
    if (QTest::currentTestFailed())
        return;
    port = form_->MidiOutMenu->Port();
    QCOMPARE(PacingShown([](TPacingDialog& d) { d.reject(); }),
             QStringLiteral("150 ms / 3125 bytes/s"));
    // F4 sends with what is stored for the device it goes to.
    form_->SXMemo->setPlainText(QStringLiteral("F0 7E 00 06 01 F7"));
    QTest::keyClick(form_->SXMemo, Qt::Key_F4);
    QCOMPARE(port->Pacing().pauseMs, 150u);
    QCOMPARE(port->Pacing().bytesPerSecond, 3125u);
    QTRY_COMPARE_WITH_TIMEOUT(form_->SXInput->toPlainText(), QStringLiteral("F0 7E 00 06 01 F7 "),
                              WaitMs);
    // The pause after the last message holds up no outcome.
    QTRY_VERIFY_WITH_TIMEOUT(!form_->Workbench->Sends->Running(), 100);

    // With no output there is nothing to pace.
    form_->MidiOut1->actions().front()->trigger();
    QCOMPARE(PacingShown([](TPacingDialog& d) { d.reject(); }), QStringLiteral("<no dialog>"));
    QCOMPARE(form_->StatusLine(), QStringLiteral("You have not selected a midi-out port."));
}

// A dump that takes two seconds to come in: the counter and the pane follow it as it arrives,
// not only at its end.
void TestWorkbenchWindow::longDumpIsCountedAndShownWhileItArrives()
{
    (void)PacingShown([](TPacingDialog& d) {
        d.RateEdit->setValue(31250);
        d.accept();
    });
    QByteArray dump;
    QStringList lines;
    for (int m = 0; m < 32; ++m) {
        QByteArray message(1, char(0xF0));
        for (int i = 0; i < 2046; ++i)
            message += char((i + m) & 0x7F);
        message += char(0xF7);
        dump += message;
        lines << QString::fromLatin1(message.toHex(' ').toUpper());
    }
    form_->SXMemo->setPlainText(lines.join('\n'));
    auto* counter = form_->findChild<QLabel*>(QStringLiteral("ReceiveCounter"));
    QVERIFY(counter);
    QVERIFY(!counter->isVisible());

    QTest::keyClick(form_->SXMemo, Qt::Key_F4);
    const QRegularExpression shape("^Receiving: ([0-9,]+) bytes, ([0-9]+) messages?$");
    QStringList counts;
    std::vector<qint64> paneGrewAt;
    int lastBlocks = form_->SXInput->LineCount();
    QElapsedTimer clock;
    clock.start();
    while (PaneBytes(*form_->SXInput).size() < dump.size() && clock.elapsed() < WaitMs) {
        QTest::qWait(50);
        if (counter->isVisible()) {
            const QRegularExpressionMatch m = shape.match(counter->text());
            QVERIFY2(m.hasMatch(), qPrintable(counter->text()));
            counts << m.captured(1);
        }
        if (form_->SXInput->LineCount() != lastBlocks) {
            lastBlocks = form_->SXInput->LineCount();
            paneGrewAt.push_back(clock.elapsed());
        }
    }
    QCOMPARE(PaneBytes(*form_->SXInput), dump);
    counts.removeDuplicates();
    QVERIFY2(counts.size() >= 5, qPrintable(counts.join(" | ")));
    QVERIFY(counts.first() != QStringLiteral("65,536"));
    qint64 longestWait = paneGrewAt.empty() ? clock.elapsed() : paneGrewAt.front();
    for (std::size_t i = 1; i < paneGrewAt.size(); ++i)
        longestWait = std::max(longestWait, paneGrewAt[i] - paneGrewAt[i - 1]);
    QVERIFY2(paneGrewAt.size() >= 5 && longestWait < 1000,
             qPrintable(QString("the pane grew %1 times, at most %2 ms apart")
                            .arg(paneGrewAt.size())
                            .arg(longestWait)));
    QVERIFY(clock.elapsed() > 1500); // the cap was kept
    // A second after the last event it is gone.
    QTRY_VERIFY_WITH_TIMEOUT(!counter->isVisible(), 3000);
}

// Midi Out > Stop sending in the middle of a dump at DIN speed: the status line says how much
// left, the receiving end is left with no message open, the pane is as it was; the entry
// is there only while something is being sent.
void TestWorkbenchWindow::stopFromTheMenuEndsAPacedSendCleanly()
{
    (void)PacingShown([](TPacingDialog& d) {
        d.RateEdit->setValue(3125);
        d.accept();
    });
    QByteArray dump;
    QStringList lines;
    for (int m = 0; m < 8; ++m) {
        QByteArray message(1, char(0xF0));
        for (int i = 0; i < 510; ++i)
            message += char((3 * i + m) & 0x7F);
        message += char(0xF7);
        dump += message;
        lines << QString::fromLatin1(message.toHex(' ').toUpper());
    }
    const QString pane = lines.join('\n');
    form_->SXMemo->setPlainText(pane);
    QVERIFY(!form_->StopSending1->isEnabled());

    QTest::keyClick(form_->SXMemo, Qt::Key_F4);
    QCOMPARE(form_->StatusLine(), QStringLiteral("Sending ..."));
    QVERIFY(form_->StopSending1->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(form_->Workbench->Sends->Percent() >= 25, WaitMs);
    form_->StopSending1->trigger();
    QVERIFY(!form_->StopSending1->isEnabled());
    const QRegularExpressionMatch said =
        QRegularExpression("^Sending stopped after ([0-9,]+) of 4,096 bytes\\.$")
            .match(form_->StatusLine());
    QVERIFY2(said.hasMatch(), qPrintable(form_->StatusLine()));
    const qsizetype left = said.captured(1).remove(',').toLongLong();
    QVERIFY2(left >= 1024 && left < 4096, qPrintable(form_->StatusLine()));
    QCOMPARE(form_->SXMemo->toPlainText(), pane);

    // What arrived: the start of the dump, its last message ended by the F7 the stop added.
    QTRY_VERIFY_WITH_TIMEOUT(PaneBytes(*form_->SXInput).size() >= left, WaitMs);
    QTest::qWait(300);
    const QByteArray got = PaneBytes(*form_->SXInput);
    QCOMPARE(static_cast<unsigned char>(got.back()), 0xF7u);
    QVERIFY(dump.startsWith(got.left(got.size() - 1)));
    QVERIFY2(got.size() - left >= 0 && got.size() - left <= 1,
             qPrintable(QString("status %1, arrived %2").arg(left).arg(got.size())));
    // Nothing more comes, and a Send after it goes whole.
    form_->BClearInput->click();
    form_->SXMemo->setPlainText(QStringLiteral("F0 7E 00 06 01 F7"));
    QTest::keyClick(form_->SXMemo, Qt::Key_F4);
    QTRY_COMPARE_WITH_TIMEOUT(form_->SXInput->toPlainText(), QStringLiteral("F0 7E 00 06 01 F7 "),
                              WaitMs);
}

QByteArray TestWorkbenchWindow::PacedDump(int count, int length)
{
    QByteArray dump;
    for (int m = 0; m < count; ++m) {
        QByteArray message(1, char(0xF0));
        for (int i = 0; i < length - 2; ++i)
            message += char((5 * i + m) & 0x7F);
        message += char(0xF7);
        dump += message;
    }
    return dump;
}

void TestWorkbenchWindow::CapRate(int bytesPerSecond)
{
    (void)PacingShown([bytesPerSecond](TPacingDialog& d) {
        d.RateEdit->setValue(bytesPerSecond);
        d.accept();
    });
}

// Typed text goes out as it shows, or not at all: what arrives at the Loopback is compared.
void TestWorkbenchWindow::sendRefusesTextOffTheGrid_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("arrives"); // empty: nothing, the status line says why
    QTest::addColumn<QString>("said");
    const QString sent = QStringLiteral("Sys Ex was sent succesfully.");
    QTest::addRow("a dump line") << "F0 43 10 4C 00 00 7E 00 F7 "
                                 << QByteArray::fromHex("F043104C00007E00F7") << sent;
    QTest::addRow("lower case, other separators")
        << QStringLiteral("f0,43;10\t4c\u00A000 00 7e 00 f7   ")
        << QByteArray::fromHex("F043104C00007E00F7") << sent;
    QTest::addRow("a SysEx over lines")
        << "F0 43 10\n4C 00 00\n7E 00 F7" << QByteArray::fromHex("F043104C00007E00F7") << sent;
    QTest::addRow("typed without spaces")
        << "F043104C00007E00F7" << QByteArray()
        << "Nothing was sent: line 1, column 3 holds hex digit \"4\" where a separator belongs.";
    QTest::addRow("one space missing, after a good line")
        << "F0 7E 7F 06 01 F7\nF0431 04C00007E00F7" << QByteArray()
        << "Nothing was sent: line 2, column 3 holds hex digit \"4\" where a separator belongs.";
    QTest::addRow("no hex") << "F0 43 zz F7" << QByteArray()
                            << "Nothing was sent: line 1, column 7 holds \"z\" where a hex digit "
                               "belongs.";
    QTest::addRow("single digits") << "F0 43 1 2 F7" << QByteArray()
                                   << "Nothing was sent: line 1, column 8 holds a space where a "
                                      "hex digit belongs.";
    QTest::addRow("half a pair") << "90 3C 7" << QByteArray()
                                 << "Nothing was sent: line 1, column 7 holds a lone hex digit "
                                    "\"7\" at the end.";
}

void TestWorkbenchWindow::sendRefusesTextOffTheGrid()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, arrives);
    QFETCH(QString, said);
    form_->SXMemo->setPlainText(text);
    QTest::keyClick(form_->SXMemo, Qt::Key_F4);
    QCOMPARE(form_->StatusLine(), said);
    // The pane's plain text shows a no-break space as a space.
    QCOMPARE(form_->SXMemo->toPlainText(), QString(text).replace(QChar(0xA0), QLatin1Char(' ')));

    // A message sent after it arrives behind whatever the F4 sent, in order.
    form_->SXMemo->setPlainText(QStringLiteral("F0 7E 7F 06 01 F7"));
    QTest::keyClick(form_->SXMemo, Qt::Key_F4);
    const QByteArray expected = arrives + QByteArray::fromHex("F07E7F0601F7");
    QTRY_COMPARE_WITH_TIMEOUT(PaneBytes(*form_->SXInput).size(), expected.size(), WaitMs);
    QCOMPARE(PaneBytes(*form_->SXInput), expected);
}

// The dump that came back is saved from the incoming pane itself: the key, the dialog, the
// name as typed, and the file byte for byte.
void TestWorkbenchWindow::captureIsSavedWithCtrlShiftS()
{
    const QByteArray dump = SeveralDumps(64 * 1024, 27);
    const QString original = dir_->filePath("bank.syx");
    QVERIFY(WriteAll(original, dump));
    form_->Workbench->Load(original);
    QTest::keyClick(form_->SXMemo, Qt::Key_F4);
    QTRY_COMPARE_WITH_TIMEOUT(PaneBytes(*form_->SXInput).size(), dump.size(), WaitMs);
    form_->BClear->click();

    const QString capture = dir_->filePath("capture");
    AnswerDialog(capture);
    QTest::keyClick(form_->SXInput, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(form_->StatusLine(), capture + ".syx was saved succesfully.");
    QCOMPARE(ReadAll(capture + ".syx"), dump);
    // The outgoing pane is not what was saved: it is empty.
    QVERIFY(form_->SXMemo->toPlainText().isEmpty());
}

void TestWorkbenchWindow::emptyPaneSavesNoFile()
{
    const QString out = dir_->filePath("out.syx");
    AnswerDialog(out);
    QTest::keyClick(form_->SXMemo, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(form_->StatusLine(), QStringLiteral("Nothing was saved: the Midi Out pane holds no "
                                                 "bytes."));
    QVERIFY(!QFile::exists(out));

    const QString in = dir_->filePath("in.syx");
    AnswerDialog(in);
    form_->SaveInputAs1->trigger();
    QCOMPARE(form_->StatusLine(), QStringLiteral("Nothing was saved: the Midi In pane holds no "
                                                 "bytes."));
    QVERIFY(!QFile::exists(in));
}

void TestWorkbenchWindow::saveDialogsRememberTheirFolderAcrossStarts()
{
    QVERIFY(QDir(dir_->path()).mkpath("outgoing"));
    QVERIFY(QDir(dir_->path()).mkpath("captures"));
    const QString outgoing = QDir(dir_->filePath("outgoing")).canonicalPath();
    const QString captures = QDir(dir_->filePath("captures")).canonicalPath();
    form_->SXMemo->setPlainText(QStringLiteral("F0 7E 7F 06 01 F7"));
    form_->SXInput->setPlainText(QStringLiteral("F0 7E 7F 06 02 F7"));
    AnswerDialog(outgoing + "/patch");
    form_->SaveAs1->trigger();
    QCOMPARE(form_->StatusLine(), outgoing + "/patch.syx was saved succesfully.");
    AnswerDialog(captures + "/reply.syx");
    form_->SaveInputAs1->trigger();
    QCOMPARE(form_->StatusLine(), captures + "/reply.syx was saved succesfully.");

    Restart();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(form_->SaveDlg->directory().canonicalPath(), outgoing);
    QCOMPARE(form_->SaveInputDlg->directory().canonicalPath(), captures);

    // Edited by hand into something else: a list, a folder that is gone. The dialogs start
    // where they would with nothing stored, and saving works and stores a good folder again.
    form_->close();
    form_.reset();
    const QString conf = dir_->filePath("config/Harvik/Tolmar's Trevlo.conf");
    QByteArray settings = ReadAll(conf);
    QVERIFY2(settings.contains("[Folders]"), settings.constData());
    settings.replace(QByteArray("SaveAs=") + outgoing.toUtf8(), "SaveAs=1, 2");
    settings.replace(QByteArray("SaveMidiInAs=") + captures.toUtf8(),
                     "SaveMidiInAs=" + dir_->filePath("gone").toUtf8());
    QVERIFY(WriteAll(conf, settings));
    form_ = std::make_unique<TTestForm>();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    QTRY_VERIFY_WITH_TIMEOUT(form_->Restored, WaitMs);
    QVERIFY(form_->SaveDlg->directory().canonicalPath() != outgoing);
    QVERIFY(form_->SaveInputDlg->directory().exists());
    form_->SXInput->setPlainText(QStringLiteral("F0 7E 7F 06 02 F7"));
    AnswerDialog(captures + "/again");
    form_->SaveInputAs1->trigger();
    QCOMPARE(form_->StatusLine(), captures + "/again.syx was saved succesfully.");
    QCOMPARE(ReadAll(captures + "/again.syx"), QByteArray::fromHex("F07E7F0602F7"));
}

// Closing while a dump is on its way: stop and close at once, close once the dump has left
// whole, or stay and keep sending; a later Stop never closes the window behind the user.
void TestWorkbenchWindow::closeQuestionHasThreeAnswers_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("escapeAfter"); // Esc stops the send after the answer
    QTest::addColumn<bool>("closedAtOnce");
    QTest::addColumn<bool>("closedWhenSent");
    QTest::addRow("stop and close") << "StopAndCloseButton" << false << true << false;
    QTest::addRow("close when sent") << "CloseWhenSentButton" << false << false << true;
    QTest::addRow("close when sent, then Esc") << "CloseWhenSentButton" << true << false << false;
    QTest::addRow("cancel") << "CancelButton" << false << false << false;
    QTest::addRow("cancel, then Esc") << "CancelButton" << true << false << false;
}

void TestWorkbenchWindow::closeQuestionHasThreeAnswers()
{
    QFETCH(QString, button);
    QFETCH(bool, escapeAfter);
    QFETCH(bool, closedAtOnce);
    QFETCH(bool, closedWhenSent);
    CapRate(3125);
    const QByteArray dump = PacedDump(8, 512);
    form_->SXMemo->setPlainText(QString::fromLatin1(dump.toHex(' ').toUpper()));
    bool closed = false;
    connect(form_.get(), &TForm1::Closed, this, [&closed] { closed = true; });

    QTest::keyClick(form_->SXMemo, Qt::Key_F4);
    QVERIFY(form_->Workbench->Sends->Running());
    QString asked;
    QTimer::singleShot(0, [&asked, button] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        QCOMPARE(box->objectName(), QStringLiteral("CloseWhileSendingBox"));
        asked = box->text();
        QStringList buttons;
        for (QAbstractButton* b : box->buttons())
            buttons << b->text();
        QCOMPARE(buttons, (QStringList{"&Stop and close", "Close when &sent", "Cancel"}));
        box->findChild<QPushButton*>(button)->click();
    });
    form_->close();
    QVERIFY2(QRegularExpression("^A Sys Ex dump is still being sent \\([0-9]+ %\\)\\. Close "
                                "Trevlo\\?$")
                 .match(asked)
                 .hasMatch(),
             qPrintable(asked));
    QCOMPARE(closed, closedAtOnce);
    if (closedAtOnce) {
        QVERIFY(!form_->Workbench->Sends->Running());
        QVERIFY(!form_->Workbench->Sends->LeftWhole());
        return;
    }
    QVERIFY(form_->isVisible());
    if (escapeAfter) {
        form_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        QTest::keyClick(form_->SXMemo, Qt::Key_Escape);
        QVERIFY(!form_->Workbench->Sends->Running());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!form_->Workbench->Sends->Running(), WaitMs);
    if (closedWhenSent) {
        QTRY_VERIFY_WITH_TIMEOUT(closed, WaitMs);
        QVERIFY(form_->Workbench->Sends->LeftWhole());
        return;
    }
    // Given time to do what it should not, the window stays, and the dump arrived whole
    // unless Esc stopped it.
    QTest::qWait(300);
    QVERIFY(!closed);
    QVERIFY(form_->isVisible());
    if (!escapeAfter) {
        QTRY_COMPARE_WITH_TIMEOUT(PaneBytes(*form_->SXInput).size(), dump.size(), WaitMs);
        QCOMPARE(PaneBytes(*form_->SXInput), dump);
    }
}

// Open puts a long message on several lines; it is still one message of the dump.
void TestWorkbenchWindow::progressCountsMessagesNotLines()
{
    CapRate(3125);
    const QByteArray dump = PacedDump(4, 600);
    const QString name = dir_->filePath("four.syx");
    QVERIFY(WriteAll(name, dump));
    form_->Workbench->Load(name);
    QCOMPARE(form_->SXMemo->document()->blockCount(), 4 * 8);
    QTest::keyClick(form_->SXMemo, Qt::Key_F4);
    const QRegularExpression progress(
        "^Sending ([0-9,]+) of 2,400 bytes, message ([0-9]+) of 4(, [0-9:]+ left)?$");
    QStringList seen;
    while (form_->Workbench->Sends->Running()) {
        const QString text = form_->Workbench->Sends->ProgressText();
        if (!text.isEmpty() && (seen.isEmpty() || seen.back() != text))
            seen << text;
        QTest::qWait(50);
    }
    QVERIFY(seen.size() >= 3);
    int last = 0;
    for (const QString& text : seen) {
        const QRegularExpressionMatch m = progress.match(text);
        QVERIFY2(m.hasMatch(), qPrintable(text));
        // The message on its way follows the bytes that have left: 600 bytes each.
        const int message = m.captured(2).toInt();
        const int sent = m.captured(1).remove(',').toInt();
        QCOMPARE(message, std::min(4, sent / 600 + 1));
        QVERIFY(message >= last);
        last = message;
    }
    QVERIFY(form_->Workbench->Sends->LeftWhole());
}

void TestWorkbenchWindow::pacingLabelsShowNoAmpersand()
{
    QStringList shown;
    (void)PacingShown([&shown](TPacingDialog& d) {
        // A label's "&" marks its key only when it has a field to go to; else it shows.
        for (QLabel* label : d.findChildren<QLabel*>())
            if (label->text().contains('&')) {
                QVERIFY2(label->buddy(), qPrintable(label->text()));
                shown << label->text();
            }
        d.reject();
    });
    shown.sort();
    QCOMPARE(shown, (QStringList{"&Byte rate at most:", "&Pause after each Sys Ex message:"}));
}
