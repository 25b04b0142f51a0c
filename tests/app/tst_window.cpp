#include "Unit1.h"

#include "MidiInDevice.h"
#include "Midimenu.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// Records, in one log, what the window hands to the places where the device menus and the
// settings plug in, and what reaches the error box.
class RecordingForm : public TForm1
{
public:
    QStringList* log;
    explicit RecordingForm(QStringList* l) : log(l) {}

    // Logging in place of a box also keeps a test from blocking in a modal dialog.
    void ShowErrorBox(QObject*, const QString& text) override { *log << "box: " + text; }
    int paintsSinceRestorePosted = 0;

protected:
    bool event(QEvent* e) override
    {
        // The count restarts when the event arrives and before the base class handles it. A count
        // above 0 in RestoreDeviceSelections therefore means that a paint came between the two.
        if (e->type() == WMRestoreDevicesEvent)
            paintsSinceRestorePosted = 0;
        else if (e->type() == QEvent::Paint)
            ++paintsSinceRestorePosted;
        return TForm1::event(e);
    }

    void RestoreDeviceSelections() override
    {
        *log << QStringLiteral("restore devices (visible: %1, painted: %2)")
                    .arg(isVisible() ? "yes" : "no", paintsSinceRestorePosted > 0 ? "yes" : "no");
        // A stored device that fails to reopen reports through the menu's error route.
        MidiInMenuOnError(this, QStringLiteral("input failed"));
        // Both handlers lead to ShowErrorBox or to the status line, depending on how far the
        // start-up is. In the middle of the restore they still lead to the box, so one restore
        // leaves three log entries.
        MidiOutMenuOnError(this, QStringLiteral("output failed"));
    }
    void SaveSettings() override { *log << QStringLiteral("save settings"); }
    void CloseDevices() override { *log << QStringLiteral("close devices"); }
};

// An event that was already queued when the window became visible.
class QueuedMarker : public QObject
{
public:
    QStringList* log;
    explicit QueuedMarker(QStringList* l) : log(l) {}
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::User) {
            *log << QStringLiteral("queued event");
            return true;
        }
        return QObject::event(e);
    }
};

std::unique_ptr<TForm1> ShownForm()
{
    auto form = std::make_unique<TForm1>();
    form->show();
    // A window that is not exposed in time gives a warning and the form is still returned; the
    // checks of the calling test then decide.
    if (!QTest::qWaitForWindowExposed(form.get()))
        qWarning("window not exposed");
    return form;
}

} // namespace

class TestWindow : public QObject
{
    Q_OBJECT
private slots:
    // An open input whose server or peer goes away gives no data any more and no error of its
    // own; the user learns of it on the status line, with the driver's text, once.
    void lostInputDeviceIsReportedOnTheStatusLine()
    {
        auto form = ShownForm();
        QVERIFY(form);
        form->SetStatusLine(QString());
        midisvc::MidiInDevice device(nullptr, 0);
        // The form is never given this device, so the text has to reach it by a route that the two
        // share. The retrying compare below leaves the event loop time to deliver it.
        device.Sink().Fail("The JACK server has stopped.");
        QTRY_COMPARE(form->StatusLine(), QStringLiteral("The JACK server has stopped."));
        form->SetStatusLine(QString());
        device.Sink().Fail("The JACK server has stopped.");
        // The second report must not appear. The wait gives a wrong one time to arrive before the
        // line is checked.
        QTest::qWait(100);
        QCOMPARE(form->StatusLine(), QString());
    }

    void designLayout();
    void resizeKeepsMarginsAndOutgoingWidth_data();
    void resizeKeepsMarginsAndOutgoingWidth();
    void splitterDragMovesLabels();
    void tinyClientStopsAtReadablePanes();
    void narrowingKeepsTheIncomingPaneReachable();
    void componentsAndMenus();
    void keysInPanes_data();
    void keysInPanes();
    void mouseClicksDoNotClearStatusLine();
    void clearButtonsLeaveStatusLine();
    void startupOrderAndErrorRouting();
    void errorBoxIsModalWithOneOk();
    void minimisedStartRestoresDevicesAtOnce();
    void closeSavesBeforeClosingDevices();
};

void TestWindow::designLayout()
{
    const auto form = ShownForm();
    QCOMPARE(form->windowTitle(), QStringLiteral("Trevlo"));
    QCOMPARE(form->pos(), QPoint(192, 108));
    QCOMPARE(form->ClientSize(), QSize(465, 283));
    // Client starts below the menu bar, so the client size and the positions that follow leave the
    // menu's height out.
    QCOMPARE(form->Client->y(), form->menuBar()->height());
    QCOMPARE(form->SplitPanel->geometry(), QRect(7, 20, 451, 205));
    QCOMPARE(form->BSend->geometry(), QRect(7, 232, 81, 25));
    QCOMPARE(form->BClear->geometry(), QRect(95, 232, 81, 25));
    QCOMPARE(form->BClearInput->geometry(), QRect(183, 232, 81, 25));
    QCOMPARE(form->SXMemo->geometry(), QRect(0, 0, 232, 205));
    QCOMPARE(form->Splitter1->geometry(), QRect(232, 0, 6, 205));
    QCOMPARE(form->SXInput->geometry(), QRect(238, 0, 213, 205));
    // The labels do not sit on the panel, so their x adds the panel's margin: 7 + 238 = 245 for
    // the incoming one.
    QCOMPARE(form->LMidiOut->geometry(), QRect(7, 7, 232, 13));
    QCOMPARE(form->LMidiIn->geometry(), QRect(245, 7, 213, 13));
    QCOMPARE(form->PStatusBar->geometry(), QRect(0, 264, 465, 19));
    QCOMPARE(form->Bevel1->geometry(), QRect(0, 0, 465, 2));
    QCOMPARE(form->StatusLine(), QString());
}

void TestWindow::resizeKeepsMarginsAndOutgoingWidth_data()
{
    QTest::addColumn<QSize>("client");
    QTest::addRow("wider and higher") << QSize(800, 500);
    QTest::addRow("wider only") << QSize(600, 283);
    QTest::addRow("narrower") << QSize(400, 300);
}

void TestWindow::resizeKeepsMarginsAndOutgoingWidth()
{
    QFETCH(QSize, client);
    const auto form = ShownForm();
    // Where the menu titles take more room (another platform's fonts), the window stops there.
    client = client.expandedTo(form->Client->minimumSize());
    form->SetClientSize(client.width(), client.height());
    QTRY_COMPARE(form->ClientSize(), client);
    const int cw = client.width();
    const int ch = client.height();
    const int h = ch - 78;
    QCOMPARE(form->SplitPanel->geometry(), QRect(7, 20, cw - 14, h));
    QCOMPARE(form->BSend->pos(), QPoint(7, h + 27));
    QCOMPARE(form->BClear->pos(), QPoint(95, h + 27));
    QCOMPARE(form->BClearInput->pos(), QPoint(183, h + 27));
    QCOMPARE(form->SXMemo->width(), 232);
    QCOMPARE(form->SXInput->geometry(), QRect(238, 0, cw - 14 - 238, h));
    QCOMPARE(form->LMidiOut->geometry(), QRect(7, 7, 232, 13));
    QCOMPARE(form->LMidiIn->geometry(), QRect(245, 7, cw - 14 - 238, 13));
    QCOMPARE(form->PStatusBar->geometry(), QRect(0, ch - 19, cw, 19));
}

void TestWindow::splitterDragMovesLabels()
{
    const auto form = ShownForm();
    TMySplitter* s = form->Splitter1;
    const QPoint grab(3, 100);
    QTest::mousePress(s, Qt::LeftButton, {}, grab);
    // Made by hand so that it surely carries the held left button. The position is local to the
    // bar: 3 - 100 = -97, which takes the width from 232 down to 132.
    QMouseEvent move(QEvent::MouseMove, QPointF(grab + QPoint(-100, 0)),
                     QPointF(grab + QPoint(-100, 0)), QPointF(s->mapToGlobal(grab)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(s, &move);
    QCOMPARE(form->SXMemo->width(), 132);
    // The labels follow at the release only.
    QCOMPARE(form->LMidiOut->width(), 232);
    // The bar has followed the pointer, so the grab point is again the pointer's local position.
    // Releasing there changes the width no further.
    QTest::mouseRelease(s, Qt::LeftButton, {}, grab);
    QCOMPARE(form->LMidiOut->geometry(), QRect(7, 7, 132, 13));
    QCOMPARE(form->LMidiIn->geometry(), QRect(145, 7, 313, 13));
    // A later resize keeps the dragged width.
    form->SetClientSize(600, 283);
    QTRY_COMPARE(form->SXInput->width(), 586 - 138);
    QCOMPARE(form->SXMemo->width(), 132);
}

// However small the user makes the window, both panes keep a few columns and lines, and the
// three buttons and the menu titles their whole captions.
void TestWindow::tinyClientStopsAtReadablePanes()
{
    const auto form = ShownForm();
    form->SetClientSize(60, 40);
    QTRY_COMPARE(form->ClientSize(), form->Client->minimumSize());
    for (QWidget* pane : std::initializer_list<QWidget*>{form->SXMemo, form->SXInput}) {
        QVERIFY2(pane->width() >= 120, qPrintable(pane->objectName()));
        QVERIFY2(pane->height() >= 80, qPrintable(pane->objectName()));
    }
    QVERIFY(form->BClearInput->geometry().right() < form->ClientSize().width());
    QVERIFY(form->menuBar()->sizeHint().width() <= form->ClientSize().width());
    form->SetClientSize(465, 283);
    QTRY_COMPARE(form->ClientSize(), QSize(465, 283));
    QCOMPARE(form->SplitPanel->geometry(), QRect(7, 20, 451, 205));
}

// After the splitter was dragged far right, a narrower window must still show the bar and a strip
// of the incoming pane, or the user could never drag it back.
void TestWindow::narrowingKeepsTheIncomingPaneReachable()
{
    const auto form = ShownForm();
    TMySplitter* s = form->Splitter1;
    const QPoint grab(3, 100);
    QTest::mousePress(s, Qt::LeftButton, {}, grab);
    QMouseEvent move(QEvent::MouseMove, QPointF(grab + QPoint(190, 0)),
                     QPointF(grab + QPoint(190, 0)), QPointF(s->mapToGlobal(grab)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(s, &move);
    QTest::mouseRelease(s, Qt::LeftButton, {}, grab);
    QCOMPARE(form->SXMemo->width(), 422);

    const int cw = std::max(300, form->Client->minimumWidth());
    form->SetClientSize(cw, 283);
    QTRY_COMPARE(form->ClientSize(), QSize(cw, 283));
    // The outgoing pane gives way; the incoming one keeps the 23 pixels the drag left it.
    const int memo = cw - 14 - 6 - 23;
    QCOMPARE(form->SXMemo->width(), memo);
    QCOMPARE(s->geometry(), QRect(memo, 0, 6, 205));
    QCOMPARE(form->SXInput->geometry(), QRect(memo + 6, 0, 23, 205));
    QCOMPARE(form->LMidiIn->geometry(), QRect(7 + memo + 6, 7, 23, 13));
    // Growing again gives the outgoing pane back the width the user dragged it to.
    form->SetClientSize(465, 283);
    QTRY_COMPARE(form->ClientSize(), QSize(465, 283));
    QCOMPARE(form->SXMemo->width(), 422);
    QCOMPARE(form->SXInput->width(), 451 - 428);
}

void TestWindow::componentsAndMenus()
{
    TForm1 form;
    QCOMPARE(form.BSend->text(), QStringLiteral("Send (F4)"));
    QCOMPARE(form.BClear->text(), QStringLiteral("Clear Out"));
    QCOMPARE(form.BClearInput->text(), QStringLiteral("Clear In"));
    QCOMPARE(form.LMidiOut->text(), QStringLiteral("Midi Out"));
    QCOMPARE(form.LMidiIn->text(), QStringLiteral("Midi In"));
    QCOMPARE(form.LMidiIn->height(), 13);
    QCOMPARE(form.font().pixelSize(), 11);
    // Hex reads in columns; the captions keep the window's font.
    QVERIFY(!QFontInfo(form.BSend->font()).fixedPitch());
    for (QAbstractScrollArea* pane :
         std::initializer_list<QAbstractScrollArea*>{form.SXMemo, form.SXInput}) {
        // The offscreen platform on Windows has no font database to match against.
        if (!QFontInfo(pane->font()).family().isEmpty()) {
            QVERIFY2(QFontInfo(pane->font()).fixedPitch(),
                     qPrintable(QFontInfo(pane->font()).family()));
            QCOMPARE(QFontInfo(pane->font()).pixelSize(), 11);
        }
        QCOMPARE(pane->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(pane->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    }
    // The outgoing pane is edited; the incoming one shows what arrived, wrapped as it has
    // always wrapped, and takes nothing typed.
    QCOMPARE(form.SXMemo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    QVERIFY(!form.SXMemo->isReadOnly());
    QVERIFY(form.SXMemo->toPlainText().isEmpty());
    QVERIFY(form.SXInput->toPlainText().isEmpty());
    QCOMPARE(form.Splitter1->width(), 6);
    QCOMPARE(form.Splitter1->MinSize, 10);
    QVERIFY(form.Splitter1->ResizeWhileDrag);
    QVERIFY(!form.Splitter1->Beveled());
    QCOMPARE(form.Splitter1->cursor().shape(), Qt::SplitHCursor);
    QVERIFY(form.PStatusBar->isSizeGripEnabled());

    QStringList titles;
    for (QAction* a : form.menuBar()->actions())
        titles << a->text();
    // The message list's menu stands before Help; the other four keep their order.
    QCOMPARE(titles, (QStringList{"&File", "Midi &In", "Midi &Out", "&Messages", "&Help"}));
    QStringList fileEntries;
    for (QAction* a : form.File1->actions())
        fileEntries << a->text();
    QCOMPARE(fileEntries, (QStringList{"&Open", "&Save As", "Save &Midi In As...", "&Close"}));
    // The device menus fill these with the devices present when they open; the Loopback is
    // always there.
    emit form.MidiIn1->aboutToShow();
    emit form.MidiOut1->aboutToShow();
    QStringList inEntries;
    for (QAction* a : form.MidiIn1->actions())
        inEntries << (a->isSeparator() ? QStringLiteral("-") : a->text());
    QCOMPARE(inEntries, (QStringList{"none", "-", "Loopback", "-", "Record to folder..."}));
    QStringList outEntries;
    for (QAction* a : form.MidiOut1->actions())
        outEntries << (a->isSeparator() ? QStringLiteral("-") : a->text());
    QCOMPARE(outEntries, (QStringList{"none", "-", "Midi-Mapper", "Loopback", "-", "&Pacing...",
                                      "&Stop sending", "Identify devices..."}));
    // The device list is built anew at every opening of the menu; the entries below it stay.
    form.MidiOutMenu->RefreshEntries();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList refreshed;
    for (QAction* a : form.MidiOut1->actions())
        refreshed << (a->isSeparator() ? QStringLiteral("-") : a->text());
    QCOMPARE(refreshed, outEntries);
    QVERIFY(form.MidiOut1->actions().contains(form.StopSending1));
    QCOMPARE(form.About1->text(), QStringLiteral("&About"));

    // Tab order: the buttons, then the panel with the incoming pane first.
    QList<QWidget*> chain;
    QWidget* w = form.BSend;
    for (int i = 0; i < 64 && chain.size() < 5; ++i, w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus && !chain.contains(w))
            chain << w;
    QCOMPARE(chain, (QList<QWidget*>{form.BSend, form.BClear, form.BClearInput, form.SXInput,
                                     form.SXMemo}));
}

void TestWindow::keysInPanes_data()
{
    QTest::addColumn<bool>("outgoing");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("sends");
    QTest::addRow("outgoing: Shift alone")
        << true << int(Qt::Key_Shift) << int(Qt::NoModifier) << 0;
    QTest::addRow("outgoing: Control alone")
        << true << int(Qt::Key_Control) << int(Qt::NoModifier) << 0;
    QTest::addRow("outgoing: a letter") << true << int(Qt::Key_A) << int(Qt::NoModifier) << 0;
    QTest::addRow("outgoing: F4") << true << int(Qt::Key_F4) << int(Qt::NoModifier) << 1;
    QTest::addRow("outgoing: Shift+F4") << true << int(Qt::Key_F4) << int(Qt::ShiftModifier) << 1;
    QTest::addRow("outgoing: Ctrl+F4") << true << int(Qt::Key_F4) << int(Qt::ControlModifier) << 1;
    QTest::addRow("incoming: F4") << false << int(Qt::Key_F4) << int(Qt::NoModifier) << 0;
    QTest::addRow("incoming: Shift alone")
        << false << int(Qt::Key_Shift) << int(Qt::NoModifier) << 0;
    QTest::addRow("incoming: Ctrl+F4") << false << int(Qt::Key_F4) << int(Qt::ControlModifier) << 0;
}

void TestWindow::keysInPanes()
{
    QFETCH(bool, outgoing);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, sends);
    const auto form = ShownForm();
    QAbstractScrollArea* pane = outgoing ? static_cast<QAbstractScrollArea*>(form->SXMemo)
                                         : static_cast<QAbstractScrollArea*>(form->SXInput);
    QSignalSpy send(form->BSend, &QPushButton::clicked);
    form->SetStatusLine(QStringLiteral("Sys Ex was sent succesfully."));
    QTest::keyPress(pane, static_cast<Qt::Key>(key), Qt::KeyboardModifiers(modifiers));
    // The key clears the status line; F4 then runs Send, which has no port to send to.
    QCOMPARE(form->StatusLine(),
             sends ? QStringLiteral("You have not selected a midi-out port.") : QString());
    QCOMPARE(send.count(), sends);
    QTest::keyRelease(pane, static_cast<Qt::Key>(key), Qt::KeyboardModifiers(modifiers));
    if (key == Qt::Key_A)
        QCOMPARE(form->SXMemo->toPlainText(), QStringLiteral("a")); // the pane still gets the key
}

void TestWindow::mouseClicksDoNotClearStatusLine()
{
    const auto form = ShownForm();
    form->SetStatusLine(QStringLiteral("Received 6 bytes succesfully."));
    // The text area of a QPlainTextEdit is its viewport, and mouse events have to be sent there to
    // reach the pane as a real click would.
    QTest::mouseClick(form->SXMemo->viewport(), Qt::LeftButton);
    QTest::mouseClick(form->SXInput->viewport(), Qt::LeftButton);
    QTest::mouseClick(form->SXInput->viewport(), Qt::RightButton);
    QCOMPARE(form->StatusLine(), QStringLiteral("Received 6 bytes succesfully."));
}

void TestWindow::clearButtonsLeaveStatusLine()
{
    const auto form = ShownForm();
    form->SXMemo->setPlainText(QStringLiteral("F0 7E 7F 06 01 F7\n90 3C 40"));
    form->SXInput->setPlainText(QStringLiteral("F0 41 10 42 F7 "));
    form->SetStatusLine(QStringLiteral("keep me"));
    QTest::mouseClick(form->BClear, Qt::LeftButton);
    QVERIFY(form->SXMemo->toPlainText().isEmpty());
    QCOMPARE(form->SXInput->toPlainText(), QStringLiteral("F0 41 10 42 F7 "));
    QCOMPARE(form->StatusLine(), QStringLiteral("keep me"));
    QTest::mouseClick(form->BClearInput, Qt::LeftButton);
    QVERIFY(form->SXInput->toPlainText().isEmpty());
    QCOMPARE(form->StatusLine(), QStringLiteral("keep me"));
}

void TestWindow::startupOrderAndErrorRouting()
{
    QStringList log;
    RecordingForm form(&log);
    // Before the restore, a menu's error goes to the box.
    form.MidiOutMenuOnError(&form, QStringLiteral("early"));
    QCOMPARE(log, QStringList{"box: early"});
    log.clear();

    QueuedMarker marker(&log);
    // Posted before show, and events of equal priority are delivered in posting order. Its entry
    // coming first in the log shows that the restore waited for an event already in the queue.
    QCoreApplication::postEvent(&marker, new QEvent(QEvent::User));
    form.show();
    QVERIFY2(log.isEmpty(), "the restore must wait for the event loop");
    QTRY_COMPARE(log.size(), 4);
    QCOMPARE(log, (QStringList{"queued event", "restore devices (visible: yes, painted: yes)",
                               "box: input failed", "box: output failed"}));

    // From now on the menus' errors reach the status line and no box.
    log.clear();
    form.MidiInMenuOnError(&form, QStringLiteral("Midi In: device busy"));
    QCOMPARE(form.StatusLine(), QStringLiteral("Midi In: device busy"));
    form.MidiOutMenuOnError(&form, QStringLiteral("Midi Out: gone"));
    QCOMPARE(form.StatusLine(), QStringLiteral("Midi Out: gone"));
    form.MidiMenuTextMessage(&form, QStringLiteral("opened"));
    QCOMPARE(form.StatusLine(), QStringLiteral("opened"));
    QVERIFY(log.isEmpty());
}

void TestWindow::minimisedStartRestoresDevicesAtOnce()
{
    QStringList log;
    RecordingForm form(&log);
    form.showMinimized();
    // One entry for the restore and two for its errors. Whether a paint came first is left open by
    // the check below, since a minimised window may get none.
    QTRY_COMPARE(log.size(), 3);
    QVERIFY(log.at(0).startsWith(QStringLiteral("restore devices (visible: yes")));
    QVERIFY(form.isMinimized());
    form.MidiInMenuOnError(&form, QStringLiteral("later"));
    QCOMPARE(form.StatusLine(), QStringLiteral("later"));
}

void TestWindow::errorBoxIsModalWithOneOk()
{
    // Uses TForm1 itself to get the real box. The form has not been shown, so the restore has not
    // run and the error still goes to the box.
    TForm1 form;
    QString title;
    QString text;
    int buttons = -1;
    bool modal = false;
    // Must be set before the error is raised: that call stays inside the box's own event loop, and
    // the timer runs there. Without the click at its end the call would not return.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        title = box->windowTitle();
        text = box->text();
        buttons = int(box->buttons().size());
        modal = box->isModal();
        box->button(QMessageBox::Ok)->click();
    });
    form.MidiInMenuOnError(&form, QStringLiteral("The device is already in use."));
    QCOMPARE(title, QStringLiteral("Trevlo"));
    QCOMPARE(text, QStringLiteral("The device is already in use."));
    QCOMPARE(buttons, 1);
    QVERIFY(modal);
    QCOMPARE(form.StatusLine(), QString());
}

void TestWindow::closeSavesBeforeClosingDevices()
{
    QStringList log;
    RecordingForm form(&log);
    form.show();
    // The restore writes its entries within one call, so the log is complete as soon as it is not
    // empty and can be cleared for the close.
    QTRY_VERIFY(!log.isEmpty());
    log.clear();
    QSignalSpy closed(&form, &TForm1::Closed);
    form.Close1->trigger();
    // Checked directly after the trigger, so saving and closing have to run inside it, with the
    // settings saved before the devices are closed.
    QCOMPARE(log, (QStringList{"save settings", "close devices"}));
    QCOMPARE(closed.count(), 1);
    QVERIFY(!form.isVisible());
}

// Supplies main with the application object that widgets need. The moc file follows because a
// class with Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(TestWindow)
#include "tst_window.moc"
