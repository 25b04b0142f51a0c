// The message list in the real main window (offscreen): beside the panes without hiding one,
// on the focused pane's tab, kept in the settings, leaving no selection behind; its commands
// in the menu bar and in context menus that show what they can do; the status line's cut
// sentences.
#include "General.h"
#include "IncomingPane.h"
#include "MessageListPanel.h"
#include "RegIniFile.h"
#include "StatusPanel.h"
#include "Unit1.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

const std::string ProgramKey = "\\Software\\Harvik\\Tolmar's Trevlo";

// A Roland data set with a bad checksum (41 is right) and an identity request.
const QString TwoMessages = QStringLiteral("F0 41 10 42 12 40 00 7F 00 42 F7 \n"
                                           "F0 7E 7F 06 01 F7 \n");

// A list behind the other tab reads its pane only when asked.
void SelectAll(TMessageListPanel* panel)
{
    panel->Refresh();
    QVERIFY(panel->Model->rowCount() > 0);
    panel->View->selectAll();
}

struct TEntry
{
    QString text;
    bool enabled;
    friend bool operator==(const TEntry&, const TEntry&) = default;
};

QList<TEntry> Entries(const QList<QAction*>& actions)
{
    QList<TEntry> entries;
    for (QAction* action : actions)
        if (!action->isSeparator())
            entries.append({action->text(), action->isEnabled()});
    return entries;
}

// The entries of the context menu that the pane or list opens, read while it is open.
QList<TEntry> ContextMenuOf(QWidget* widget)
{
    QList<TEntry> entries;
    QTimer::singleShot(0, [&entries] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        entries = Entries(menu->actions());
        menu->close();
    });
    emit widget->customContextMenuRequested(QPoint(4, 4));
    return entries;
}

} // namespace

namespace QTest {
template <> char* toString(const TEntry& entry)
{
    return qstrdup(qPrintable(entry.text + (entry.enabled ? " (on)" : " (off)")));
}
} // namespace QTest

class TestListBesidePanes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listTakesItsShareWhenTheScreenIsFull();
    void opensOnTheTabOfTheFocusedPane_data();
    void opensOnTheTabOfTheFocusedPane();
    void closingAndClearingLeaveNoSelection();
    void stateIsKeptInTheSettings();
    void handEditedStateDoesNoHarm_data();
    void handEditedStateDoesNoHarm();
    void contextMenusOfferWhatCanBeDone();
    void menuBarHoldsEveryCommandOfTheContextMenus();
    void cutStatusTextIsItsTooltip();

private:
    void NewForm();
    [[nodiscard]] QString SettingsFile() const;

    std::unique_ptr<QTemporaryDir> config_;
    std::unique_ptr<TForm1> form_;
};

void TestListBesidePanes::initTestCase()
{
    GeneralInitialization();
    Unit1Initialization();
}

void TestListBesidePanes::init()
{
    config_ = std::make_unique<QTemporaryDir>();
    QVERIFY(config_->isValid());
    qputenv("XDG_CONFIG_HOME", config_->path().toUtf8());
    NewForm();
}

void TestListBesidePanes::cleanup()
{
    form_.reset();
    config_.reset();
}

void TestListBesidePanes::NewForm()
{
    form_ = std::make_unique<TForm1>();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

QString TestListBesidePanes::SettingsFile() const
{
    return TRegIniFile::FileForKey(ProgramKey);
}

// The offscreen screen has no room for the list beside the window at its design size: the
// list takes its share, and both panes still show a few columns and lines.
void TestListBesidePanes::listTakesItsShareWhenTheScreenIsFull()
{
    const QSize window = form_->size();
    const int memo = form_->SXMemo->width();
    form_->MessageList->ShowMessages1->trigger();
    QVERIFY(form_->MessageList->isVisible());
    QCOMPARE(form_->size(), window);
    for (QWidget* pane : std::initializer_list<QWidget*>{form_->SXMemo, form_->SXInput}) {
        QVERIFY2(pane->isVisible(), qPrintable(pane->objectName()));
        QVERIFY2(pane->width() >= 120, qPrintable(QString::number(pane->width())));
        QVERIFY2(pane->height() >= 80, qPrintable(QString::number(pane->height())));
    }
    // The panes stand left of the list, not under it.
    const QPoint inputRight =
        form_->SXInput->mapTo(form_.get(), QPoint(form_->SXInput->width(), 0));
    QVERIFY(inputRight.x() <= form_->MessageList->geometry().left());

    form_->MessageList->ShowMessages1->trigger();
    QVERIFY(form_->MessageList->isHidden());
    QCOMPARE(form_->size(), window);
    QTRY_COMPARE(form_->SXMemo->width(), memo);
}

void TestListBesidePanes::opensOnTheTabOfTheFocusedPane_data()
{
    QTest::addColumn<bool>("incoming");
    QTest::addRow("Midi Out") << false;
    QTest::addRow("Midi In") << true;
}

void TestListBesidePanes::opensOnTheTabOfTheFocusedPane()
{
    QFETCH(bool, incoming);
    TMessageListDock* list = form_->MessageList;
    // The other tab in front from an earlier opening.
    list->Tabs->setCurrentWidget(incoming ? list->Outgoing : list->Incoming);
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    QWidget* pane =
        incoming ? static_cast<QWidget*>(form_->SXInput) : static_cast<QWidget*>(form_->SXMemo);
    pane->setFocus();
    QTRY_VERIFY(pane->hasFocus());
    QTest::keyClick(pane, Qt::Key_F6);
    QVERIFY(list->isVisible());
    QCOMPARE(list->Current(), incoming ? list->Incoming : list->Outgoing);
}

void TestListBesidePanes::closingAndClearingLeaveNoSelection()
{
    TMessageListDock* list = form_->MessageList;
    list->Open();
    form_->SXMemo->setPlainText(TwoMessages);
    form_->SXInput->setPlainText(TwoMessages);
    SelectAll(list->Outgoing);
    SelectAll(list->Incoming);
    QVERIFY(!form_->SXMemo->extraSelections().isEmpty());
    QVERIFY(!form_->SXInput->Marks().empty());

    // Clear In takes the incoming list's selection and highlight, and only those.
    form_->BClearInput->click();
    QVERIFY(list->Incoming->SelectedRows().empty());
    QVERIFY(form_->SXInput->Marks().empty());
    QVERIFY(!list->Outgoing->SelectedRows().empty());
    // What comes in next is not marked as if it had been selected.
    form_->SXInput->setPlainText(TwoMessages);
    list->Incoming->Refresh();
    QVERIFY(list->Incoming->SelectedRows().empty());

    // Closing the list leaves no highlight behind in a pane.
    list->Close();
    QVERIFY(list->Outgoing->SelectedRows().empty());
    QVERIFY(form_->SXMemo->extraSelections().isEmpty());

    list->Open();
    SelectAll(list->Outgoing);
    form_->BClear->click();
    QVERIFY(list->Outgoing->SelectedRows().empty());
    QVERIFY(form_->SXMemo->extraSelections().isEmpty());
}

void TestListBesidePanes::stateIsKeptInTheSettings()
{
    form_->SetClientSize(700, 400);
    QTRY_COMPARE(form_->ClientSize(), QSize(700, 400));
    form_->MessageList->Open();
    form_->resizeDocks({form_->MessageList}, {260}, Qt::Horizontal);
    QTRY_COMPARE(form_->MessageList->width(), 260);
    const QSize window = form_->size();
    form_->close();
    {
        const TRegIniFile store(ProgramKey);
        QCOMPARE(store.ReadString("MessageList", "Visible", ""), std::string("1"));
        QCOMPARE(store.ReadString("MessageList", "Width", ""), std::string("260"));
    }

    // The next start opens it as it was, inside the window's stored width.
    NewForm();
    QVERIFY(form_->MessageList->isVisible());
    QCOMPARE(form_->size(), window);
    QTRY_COMPARE(form_->MessageList->width(), 260);
    QVERIFY(form_->MessageList->ShowMessages1->isChecked());

    // Closed at the end, closed at the next start; its width is remembered for the next F6.
    form_->MessageList->Close();
    form_->close();
    NewForm();
    QVERIFY(form_->MessageList->isHidden());
    form_->MessageList->Open();
    QTRY_COMPARE(form_->MessageList->width(), 260);
}

void TestListBesidePanes::handEditedStateDoesNoHarm_data()
{
    QTest::addColumn<QString>("visible");
    QTest::addColumn<QString>("width");
    QTest::addColumn<bool>("open");
    QTest::addRow("width no number") << "1"
                                     << "wide" << true;
    QTest::addRow("width negative") << "1"
                                    << "-300" << true;
    QTest::addRow("width beyond any screen") << "1"
                                             << "2147483647" << true;
    QTest::addRow("width a list") << "1"
                                  << "10, 20" << false;
    QTest::addRow("visible no number") << "yes"
                                       << "300" << false;
    QTest::addRow("visible a variant") << "@Variant(\\0\\0\\0\\x7f)"
                                       << "300" << false;
}

// A settings file edited by hand may hold anything: the window still comes up where it was
// stored, with both panes readable, and the list at a width it can show.
void TestListBesidePanes::handEditedStateDoesNoHarm()
{
    QFETCH(QString, visible);
    QFETCH(QString, width);
    QFETCH(bool, open);
    form_.reset();
    {
        QFile file(SettingsFile());
        QVERIFY(QDir().mkpath(QFileInfo(file).path()));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[Current]\nLeft=20\nTop=30\nWidth=700\nHeight=400\n\n[MessageList]\nVisible=" +
                   visible.toUtf8() + "\nWidth=" + width.toUtf8() + "\n");
    }
    NewForm();
    QCOMPARE(form_->size(), QSize(700, 400));
    QCOMPARE(form_->MessageList->isVisible(), open);
    form_->MessageList->Open();
    QVERIFY(form_->MessageList->isVisible());
    QVERIFY(form_->MessageList->width() < form_->width());
    for (QWidget* pane : std::initializer_list<QWidget*>{form_->SXMemo, form_->SXInput})
        QTRY_VERIFY2(pane->width() >= 120, qPrintable(QString::number(pane->width())));
}

void TestListBesidePanes::contextMenusOfferWhatCanBeDone()
{
    TMessageListDock* list = form_->MessageList;
    const QList<TEntry> nothing{{"Show messages", true},
                                {"Send selected", false},
                                {"Save selected as...", false},
                                {"Copy selected", false},
                                {"Fix checksum", false}};
    // An empty pane, the list closed: only opening the list does anything.
    QList<TEntry> entries = ContextMenuOf(form_->SXInput);
    QCOMPARE(entries.mid(entries.size() - nothing.size()), nothing);

    // The incoming list has a selected message with a bad checksum; the outgoing one none.
    list->Open();
    form_->SXInput->setPlainText(TwoMessages);
    SelectAll(list->Incoming);
    list->Tabs->setCurrentWidget(list->Outgoing);
    const QList<TEntry> all{{"Show messages", true},
                            {"Send selected", true},
                            {"Save selected as...", true},
                            {"Copy selected", true},
                            {"Fix checksum", true}};
    entries = ContextMenuOf(form_->SXInput);
    QCOMPARE(entries.mid(entries.size() - all.size()), all);
    QCOMPARE(ContextMenuOf(list->Incoming->View), all);
    entries = ContextMenuOf(form_->SXMemo);
    QCOMPARE(entries.mid(entries.size() - nothing.size()), nothing);

    // A selection without a bad checksum has nothing to fix.
    list->Incoming->View->selectRow(1);
    QCOMPARE(ContextMenuOf(list->Incoming->View).last(), (TEntry{"Fix checksum", false}));

    // The keys stay on, to say on the status line what is missing.
    QVERIFY(list->SendSelected1->isEnabled());
    list->Close();
    list->SendSelected1->trigger();
    QCOMPARE(form_->StatusLine(),
             QStringLiteral("Show the message list (F6) and select messages first."));
}

void TestListBesidePanes::menuBarHoldsEveryCommandOfTheContextMenus()
{
    QMenu* messages = nullptr;
    for (QAction* top : form_->menuBar()->actions())
        if (top->menu() == form_->MessageList->Messages1)
            messages = top->menu();
    QVERIFY(messages);
    // Every command that a pane's context menu adds to the editing ones, with the same key.
    std::unique_ptr<QMenu> standard(form_->SXMemo->createStandardContextMenu());
    QList<TEntry> added = ContextMenuOf(form_->SXMemo);
    added = added.mid(Entries(standard->actions()).size());
    QVERIFY(!added.isEmpty());
    for (const TEntry& entry : added) {
        const auto found =
            std::find_if(messages->actions().cbegin(), messages->actions().cend(),
                         [&entry](const QAction* action) { return action->text() == entry.text; });
        QVERIFY2(found != messages->actions().cend(), qPrintable(entry.text));
    }
    QCOMPARE(form_->MessageList->ShowMessages1->shortcut(), QKeySequence(Qt::Key_F6));
    QCOMPARE(form_->MessageList->SendSelected1->shortcut(), QKeySequence(Qt::Key_F5));
    // Pacing and Stop sending stand in Midi Out, Stop with its Escape.
    QVERIFY(form_->MidiOut1->actions().contains(form_->Pacing1));
    QVERIFY(form_->MidiOut1->actions().contains(form_->StopSending1));
}

void TestListBesidePanes::cutStatusTextIsItsTooltip()
{
    auto* panel = qobject_cast<TStatusPanel*>(form_->StatusPanel);
    QVERIFY(panel);
    const QString sentence = QStringLiteral("Sys Ex was sent succesfully.");
    form_->SetStatusLine(sentence);
    panel->repaint();
    QVERIFY(!panel->IsCut());
    QCOMPARE(panel->toolTip(), QString());

    const QString longer =
        QStringLiteral("/home/user/Documents/Synthesizers/Roland D-50/Factory banks/"
                       "D-50 factory bank A, as sent by the synthesizer.syx was loaded "
                       "succesfully.");
    form_->SetStatusLine(longer);
    panel->repaint();
    QVERIFY(panel->IsCut());
    QCOMPARE(panel->toolTip(), longer);
    // The status line's text, and what a screen reader reads, is the whole sentence.
    QCOMPARE(form_->StatusLine(), longer);

    // A window wide enough shows it all again, with no tooltip left over.
    form_->SetClientSize(1200, 283);
    QTRY_COMPARE(form_->ClientSize(), QSize(1200, 283));
    panel->repaint();
    QVERIFY(!panel->IsCut());
    QCOMPARE(panel->toolTip(), QString());
}

QTEST_MAIN(TestListBesidePanes)
#include "tst_list_beside_panes.moc"
