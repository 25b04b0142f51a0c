// Saving and restoring the main window's placement through a real settings file.
#include "AppStartup.h"
#include "RegIniFile.h"
#include "VCLUtil.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <memory>

namespace {

// The last two parts of this key come back as directory and file name in
// nonTextValueStopsTheRestore, which opens the settings file directly, so a change here has to be
// made there too.
const std::string ProgramKey = "\\Software\\Harvik\\Tolmar's Trevlo";
// It differs from the rectangles the tests store, so a window that kept its current placement can
// be told from one that was moved. The width 465 is repeated as text in the checks of saved
// values.
const QRect Design(192, 108, 465, 283);

// One value to write, as name and text. The pointers are borrowed, so the strings must live until
// Store has returned.
struct TStored
{
    const char* name;
    const char* text;
};

// Counts the times a window is shown.
class TShowCount : public QObject
{
public:
    int shows = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Returning false lets the event go on to the window, so counting does not change how it
        // is shown.
        if (event->type() == QEvent::Show)
            ++shows;
        return false;
    }
};

} // namespace

// Each test gets an empty settings directory, fresh startup state and a hidden window at the
// Design rectangle from init(). It then writes values, restores or saves the window, and checks
// the window, the stored text or StartupMode(). A slot whose name ends in _data supplies the rows
// for the slot of the same name without that ending, which runs once for each row, with init() and
// cleanup() around every run.
class TestPlacement : public QObject
{
    Q_OBJECT

private:
    // Holds the settings of the current test. The assignment in init() deletes the directory of
    // the test before, and the last one goes with the test object.
    std::unique_ptr<QTemporaryDir> config_;
    // The window under test. With no main form registered it counts as the main window, which most
    // tests rely on.
    std::unique_ptr<QWidget> form_;
    // Empty unless MakeOtherMain was called. It owns the window that is registered as the main
    // form, so it must stay alive while the test uses that registration.
    std::unique_ptr<QWidget> otherMain_;

    // Frame corner and size, as the placement stores them.
    static QRect Placement(const QWidget* form) { return QRect(form->pos(), form->size()); }

    // move() sets the corner of the frame and resize() the size without the frame, the same pair
    // that Placement reads back, so the two agree whether or not the window has a frame.
    static void Place(QWidget* form, const QRect& placement)
    {
        form->move(placement.topLeft());
        form->resize(placement.size());
    }

    static QSize ScreenSize() { return QGuiApplication::primaryScreen()->geometry().size(); }

    // The store is local, so it is closed before the function returns and the next Restore or Read
    // opens one of its own.
    void Store(std::initializer_list<TStored> values)
    {
        TRegIniFile store(ProgramKey);
        for (const TStored& value : values)
            store.WriteString("Current", value.name, value.text);
    }

    void Restore(QWidget* form, std::uint8_t flags = PlacementFlags)
    {
        const TRegIniFile store(ProgramKey);
        RestoreFormPlacement(form, store, "Current", "", flags);
    }

    void Save(const QWidget* form, std::uint8_t flags = PlacementFlags)
    {
        TRegIniFile store(ProgramKey);
        SaveFormPlacement(form, store, "Current", "", flags);
    }

    // The default text marks a value that is not there, which keeps it apart from one stored as
    // "0" or as empty text.
    std::string Read(const char* name)
    {
        const TRegIniFile store(ProgramKey);
        return store.ReadString("Current", name, "<absent>");
    }

    // Makes the form under test an ordinary window rather than the main window.
    void MakeOtherMain()
    {
        otherMain_ = std::make_unique<QWidget>();
        SetApplicationMainForm(otherMain_.get());
    }

private slots:
    // The environment variable must point to the new directory before the test opens its first
    // store. StartupMode() and the registered main form are shared by the whole process, so both
    // are put back to their starting values here.
    void init()
    {
        config_ = std::make_unique<QTemporaryDir>();
        QVERIFY(config_->isValid());
        qputenv("XDG_CONFIG_HOME", config_->path().toUtf8());
        StartupMode() = TStartupMode{};
        SetApplicationMainForm(nullptr);
        form_ = std::make_unique<QWidget>();
        Place(form_.get(), Design);
    }

    // Qt Test calls this after a failed test as well, so a window or startup state left by one
    // test does not reach the next.
    void cleanup()
    {
        form_.reset();
        otherMain_.reset();
        SetApplicationMainForm(nullptr);
        StartupMode() = TStartupMode{};
    }

    // Covers three cases: no main form registered, this form registered, and another one
    // registered. In the first the form still counts as the main window.
    void isMainForm()
    {
        QVERIFY(IsMainForm(form_.get()));
        SetApplicationMainForm(form_.get());
        QVERIFY(IsMainForm(form_.get()));
        MakeOtherMain();
        QVERIFY(!IsMainForm(form_.get()));
    }

    // The four numbers all differ, so a mix-up of values would show: QRect(100, 120, 400, 300)
    // must give Left 100, Top 120, Width 400 and Height 300.
    void savesAllValues()
    {
        Place(form_.get(), QRect(100, 120, 400, 300));
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        Save(form_.get());
        QCOMPARE(Read("Top"), std::string("120"));
        QCOMPARE(Read("Left"), std::string("100"));
        QCOMPARE(Read("Height"), std::string("300"));
        QCOMPARE(Read("Width"), std::string("400"));
        QCOMPARE(Read("State"), std::string("0"));
        QCOMPARE(Read("Visible"), std::string("1"));
        QCOMPARE(Read("Style"), std::string("0"));
    }

    // Each row sets a single flag bit and lists the names that must then exist. State belongs to
    // two bits, 0x04 and 0x08, and either one alone is enough to have it written.
    void flagsChooseWhatIsSaved_data()
    {
        QTest::addColumn<int>("flags");
        QTest::addColumn<QStringList>("written");
        QTest::addRow("size") << 0x01 << QStringList{"Height", "Width"};
        QTest::addRow("position") << 0x02 << QStringList{"Top", "Left"};
        QTest::addRow("maximised state") << 0x04 << QStringList{"State"};
        QTest::addRow("minimised state") << 0x08 << QStringList{"State"};
        QTest::addRow("visibility") << 0x10 << QStringList{"Visible"};
        QTest::addRow("style") << 0x20 << QStringList{"Style"};
        QTest::addRow("none") << 0x00 << QStringList{};
    }

    void flagsChooseWhatIsSaved()
    {
        QFETCH(int, flags);
        QFETCH(QStringList, written);
        Save(form_.get(), std::uint8_t(flags));
        // All seven names are looked up for each row, so a value written without its flag fails
        // the test just as a missing one does.
        for (const char* name : {"Top", "Left", "Height", "Width", "State", "Visible", "Style"})
            QCOMPARE(Read(name) != "<absent>", written.contains(QLatin1String(name)));
    }

    // The first save writes plain Top and Left, the second only the size under the prefix.
    // EditorWidth therefore has to exist while EditorTop must not, although a plain Top is stored.
    void prefixFormsTheNames()
    {
        Save(form_.get(), 0x03);
        {
            TRegIniFile store(ProgramKey);
            SaveFormPlacement(form_.get(), store, "Current", "Editor", 0x01);
        }
        QCOMPARE(Read("EditorWidth"), std::string("465"));
        QCOMPARE(Read("EditorTop"), std::string("<absent>"));
    }

    void keepsTheWindowReachable_data()
    {
        // The rows are worked out from the real screen size, so the limits hold on whatever screen
        // the test runs on.
        const QSize screen = ScreenSize();
        const int sw = screen.width();
        const int sh = screen.height();
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("top");
        QTest::addColumn<QString>("width");
        QTest::addColumn<QString>("height");
        QTest::addColumn<QRect>("expected");
        auto n = [](int v) { return QString::number(v); };
        // A window is shown where it was stored while at least 100 pixels of its title bar
        // (its whole width, when it is narrower) show; otherwise it is moved onto the screen,
        // as far as it needs to be whole on it.
        struct TRow
        {
            const char* name;
            QString left, top, width, height;
            QRect expected;
        };
        // With a width of 300, Left -200 puts the right edge at 100, so 100 pixels show and the
        // window stays; -201 leaves 99 and it moves to 0. A window 50 wide must show all 50, so sw
        // - 49 moves back to sw - 50. Downwards the limit is 20 pixels: sh - 20 stays, sh - 19
        // moves to sh - 200. Hexadecimal text is read with either prefix, 0x64 as 100 and $32 as
        // 50, while "12 " with its trailing space is no number. In the rows with the limits of
        // int, Left plus Width can exceed what an int holds.
        const TRow rows[] = {
            {"on screen", "10", "20", "300", "200", QRect(10, 20, 300, 200)},
            {"100 pixels of the title bar at the right", n(sw - 100), "20", "300", "200",
             QRect(sw - 100, 20, 300, 200)},
            {"99 pixels at the right", n(sw - 99), "20", "300", "200",
             QRect(sw - 300, 20, 300, 200)},
            {"100 pixels at the left", "-200", "20", "300", "200", QRect(-200, 20, 300, 200)},
            {"99 pixels at the left", "-201", "20", "300", "200", QRect(0, 20, 300, 200)},
            {"narrow window whole at the right", n(sw - 50), "20", "50", "200",
             QRect(sw - 50, 20, 50, 200)},
            {"narrow window one pixel out", n(sw - 49), "20", "50", "200",
             QRect(sw - 50, 20, 50, 200)},
            {"left beyond screen width", n(sw + 1), "20", "300", "200",
             QRect(sw - 300, 20, 300, 200)},
            {"left at screen width", n(sw), "20", "300", "200", QRect(sw - 300, 20, 300, 200)},
            {"Left=3000", "3000", "20", "300", "200", QRect(sw - 300, 20, 300, 200)},
            {"right edge left of screen", "-301", "20", "300", "200", QRect(0, 20, 300, 200)},
            {"title bar at the bottom edge", "10", n(sh - 20), "300", "200",
             QRect(10, sh - 20, 300, 200)},
            {"title bar one pixel below it", "10", n(sh - 19), "300", "200",
             QRect(10, sh - 200, 300, 200)},
            {"top beyond screen height", "10", n(sh + 1), "300", "200",
             QRect(10, sh - 200, 300, 200)},
            {"title bar one pixel above the screen", "10", "-1", "300", "200",
             QRect(10, 0, 300, 200)},
            {"bottom edge above screen", "10", "-201", "300", "200", QRect(10, 0, 300, 200)},
            {"beyond both ends", "2147483647", "-2147483648", "300", "200",
             QRect(sw - 300, 0, 300, 200)},
            {"beyond both other ends", "-2147483648", "2147483647", "300", "200",
             QRect(0, sh - 200, 300, 200)},
            {"hexadecimal", "0x64", "$32", "300", "200", QRect(100, 50, 300, 200)},
            {"no numbers keep the current figures", "left", "12 ", "wide", "", Design},
            // A bottom edge just on screen, but so tall that the window system wraps it away.
            {"taller than the screen", "10", "-99999", "300", "100000", QRect(10, 0, 300, sh)},
            {"wider than the screen", "-99999", "20", "100000", "200", QRect(0, 20, sw, 200)},
            {"no area keeps the current size", "10", "20", "0", "-5",
             QRect(10, 20, Design.width(), Design.height())},
        };
        // The name goes through "%s" because addRow takes a printf format.
        for (const TRow& row : rows)
            QTest::addRow("%s", row.name)
                << row.left << row.top << row.width << row.height << row.expected;
    }

    void keepsTheWindowReachable()
    {
        QFETCH(QString, left);
        QFETCH(QString, top);
        QFETCH(QString, width);
        QFETCH(QString, height);
        QFETCH(QRect, expected);
        {
            // The values are written as text, since some rows hold no number. The block closes
            // this store before Restore opens its own.
            TRegIniFile store(ProgramKey);
            store.WriteString("Current", "Left", left.toStdString());
            store.WriteString("Current", "Top", top.toStdString());
            store.WriteString("Current", "Width", width.toStdString());
            store.WriteString("Current", "Height", height.toStdString());
        }
        Restore(form_.get(), 0x03);
        QCOMPARE(Placement(form_.get()), expected);
    }

    // Nothing is stored here. The main window is shown even without a Visible value, unlike
    // another window, which then stays hidden.
    void firstRunShowsTheDesignPlacement()
    {
        Restore(form_.get());
        QCOMPARE(Placement(form_.get()), Design);
        QVERIFY(form_->isVisible());
        QCOMPARE(StartupMode().ShowCommand, TShowCommand::Normal);
        QVERIFY(StartupMode().ShowMainForm);
    }

    void maximisedSavedAsNormalRectangleAndStartsMaximised()
    {
        Place(form_.get(), QRect(100, 110, 400, 300));
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        form_->showMaximized();
        // Maximising can take effect only after the call returns, so the state is polled. The wait
        // for a changed rectangle after it makes sure that Save meets a window whose current
        // geometry is no longer the normal one; otherwise the checks below would prove nothing.
        QTRY_VERIFY(form_->isMaximized());
        QTRY_VERIFY(Placement(form_.get()) != QRect(100, 110, 400, 300));
        Save(form_.get());
        QCOMPARE(Read("Top"), std::string("110"));
        QCOMPARE(Read("Left"), std::string("100"));
        QCOMPARE(Read("Height"), std::string("300"));
        QCOMPARE(Read("Width"), std::string("400"));
        QCOMPARE(Read("State"), std::string("2"));
        form_.reset();

        // No main form is registered, so this second window counts as the main one, as it would at
        // the next start of the program.
        QWidget next;
        Place(&next, Design);
        Restore(&next);
        // The window comes up in its normal rectangle; maximising waits for the program to run.
        QCOMPARE(Placement(&next), QRect(100, 110, 400, 300));
        QVERIFY(next.isVisible());
        QVERIFY(!next.isMaximized());
        QCOMPARE(StartupMode().ShowCommand, TShowCommand::Maximized);
        // Restore only noted the state in StartupMode(); this call carries it out, so it has to
        // come after the restore.
        ApplyStartupMode(&next);
        QTRY_VERIFY(next.isMaximized());
        QCOMPARE(next.normalGeometry().size(), QSize(400, 300));
    }

    // The width saved is the 465 of Design, so minimising does not disturb the stored size. At the
    // next start the state again waits in StartupMode() until ApplyStartupMode.
    void minimisedSavedAndStartsMinimised()
    {
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        form_->showMinimized();
        QTRY_VERIFY(form_->isMinimized());
        Save(form_.get());
        QCOMPARE(Read("State"), std::string("1"));
        QCOMPARE(Read("Width"), std::string("465"));
        form_.reset();

        QWidget next;
        Restore(&next);
        QCOMPARE(StartupMode().ShowCommand, TShowCommand::MinNoActive);
        QVERIFY(!next.isMinimized());
        ApplyStartupMode(&next);
        QTRY_VERIFY(next.isMinimized());
    }

    // A state whose own flag is missing is written as "0" rather than left out: a maximised window
    // saved with 0x08 alone counts as normal.
    void stateKeptOnlyWhenItsFlagIsSet_data()
    {
        QTest::addColumn<bool>("maximise");
        QTest::addColumn<int>("flags");
        QTest::addColumn<QString>("state");
        QTest::addRow("maximised without 0x04") << true << 0x08 << "0";
        QTest::addRow("maximised with 0x04") << true << 0x04 << "2";
        QTest::addRow("minimised without 0x08") << false << 0x04 << "0";
        QTest::addRow("minimised with 0x08") << false << 0x08 << "1";
    }

    void stateKeptOnlyWhenItsFlagIsSet()
    {
        QFETCH(bool, maximise);
        QFETCH(int, flags);
        QFETCH(QString, state);
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        if (maximise) {
            form_->showMaximized();
            QTRY_VERIFY(form_->isMaximized());
        } else {
            form_->showMinimized();
            QTRY_VERIFY(form_->isMinimized());
        }
        Save(form_.get(), std::uint8_t(flags));
        QCOMPARE(QString::fromStdString(Read("State")), state);
    }

    // The commands travel as int, which Qt Test can hold in a column without further declarations.
    // Clearing one bit, as in all & ~0x08, turns stored state 1 into a normal start, and so do an
    // unknown number and text that is no number.
    void storedStateStarts_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("flags");
        QTest::addColumn<int>("command");
        const int all = PlacementFlags;
        QTest::addRow("normal") << "0" << all << int(TShowCommand::Normal);
        QTest::addRow("minimised") << "1" << all << int(TShowCommand::MinNoActive);
        QTest::addRow("maximised") << "2" << all << int(TShowCommand::Maximized);
        QTest::addRow("minimised not wanted") << "1" << (all & ~0x08) << int(TShowCommand::Normal);
        QTest::addRow("maximised not wanted") << "2" << (all & ~0x04) << int(TShowCommand::Normal);
        QTest::addRow("unknown state") << "5" << all << int(TShowCommand::Normal);
        QTest::addRow("no number") << "max" << all << int(TShowCommand::Normal);
    }

    void storedStateStarts()
    {
        QFETCH(QString, state);
        QFETCH(int, flags);
        QFETCH(int, command);
        {
            TRegIniFile store(ProgramKey);
            store.WriteString("Current", "State", state.toStdString());
        }
        Restore(form_.get(), std::uint8_t(flags));
        QCOMPARE(int(StartupMode().ShowCommand), command);
        // Holds for every row, since the main window's state is only noted and ApplyStartupMode is
        // not called here.
        QVERIFY(!form_->isMinimized() && !form_->isMaximized());
    }

    // A window other than the main window takes its stored state itself.
    void otherWindowTakesItsState()
    {
        // Must come before Restore, or the form would count as the main window and its state would
        // go to StartupMode() instead.
        MakeOtherMain();
        Store({{"State", "2"}, {"Visible", "1"}});
        Restore(form_.get());
        QTRY_VERIFY(form_->isMaximized());
        QCOMPARE(StartupMode().ShowCommand, TShowCommand::Normal);
    }

    // A stored 0 hides the main window in two steps: Restore leaves it hidden and clears
    // ShowMainForm, and ApplyStartupMode then respects that.
    void mainWindowStoredHidden()
    {
        Store({{"Visible", "0"}});
        Restore(form_.get());
        QVERIFY(!form_->isVisible());
        QVERIFY(!StartupMode().ShowMainForm);
        ApplyStartupMode(form_.get());
        QVERIFY(!form_->isVisible());
    }

    void otherWindowVisibility_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("visible");
        QTest::addRow("absent: hidden") << "" << false;
        QTest::addRow("1") << "1" << true;
        QTest::addRow("0") << "0" << false;
    }

    void otherWindowVisibility()
    {
        QFETCH(QString, stored);
        QFETCH(bool, visible);
        MakeOtherMain();
        // An empty text writes nothing, so that row tests a missing value. The temporary byte
        // array lives until the end of the whole statement, long enough for Store to use its
        // pointer.
        if (!stored.isEmpty())
            Store({{"Visible", stored.toLatin1().constData()}});
        Restore(form_.get());
        QCOMPARE(form_->isVisible(), visible);
        // Hiding a window that is not the main one must leave the flag for the main window alone.
        QVERIFY(StartupMode().ShowMainForm);
    }

    // Only 0 and 3 change the window. For the other values the flag must stay as it was, so those
    // rows expect the same before and after.
    void style_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("onTopBefore");
        QTest::addColumn<bool>("onTopAfter");
        QTest::addRow("stay on top") << "3" << false << true;
        QTest::addRow("normal clears it") << "0" << true << false;
        QTest::addRow("MDI child ignored") << "1" << true << true;
        QTest::addRow("MDI form ignored") << "2" << false << false;
        QTest::addRow("out of range ignored") << "7" << true << true;
        QTest::addRow("negative ignored") << "-1" << false << false;
    }

    void style()
    {
        QFETCH(QString, stored);
        QFETCH(bool, onTopBefore);
        QFETCH(bool, onTopAfter);
        // Set while the window is still hidden and before the filter is installed, so only shows
        // caused by Restore are counted.
        form_->setWindowFlag(Qt::WindowStaysOnTopHint, onTopBefore);
        Store({{"Style", stored.toLatin1().constData()}});
        TShowCount count;
        form_->installEventFilter(&count);
        Restore(form_.get());
        QCOMPARE(form_->windowFlags().testFlag(Qt::WindowStaysOnTopHint), onTopAfter);
        // Changing the style must not take the window off the screen, nor show it twice: each
        // show of the main window restores its devices.
        QVERIFY(form_->isVisible());
        QCOMPARE(count.shows, 1);
        form_->removeEventFilter(&count);
        // Saving again checks the way back: a window on top gives 3, any other 0, even where the
        // stored style had been ignored.
        Save(form_.get());
        QCOMPARE(Read("Style"), std::string(onTopAfter ? "3" : "0"));
    }

    // A value of the wrong type ends the restore where it stands: what came before it has been
    // applied, nothing after it.
    void nonTextValueStopsTheRestore_data()
    {
        // The rows follow the order in which values take effect: placement, state, visibility,
        // style. A broken Width leaves the window at Design although Top and Left are good, so the
        // placement is applied as a whole or not at all.
        QTest::addColumn<QString>("broken");
        QTest::addColumn<bool>("placed");
        QTest::addColumn<bool>("maximised");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<bool>("onTop");
        QTest::addRow("Top") << "Top" << false << false << false << false;
        QTest::addRow("Width") << "Width" << false << false << false << false;
        QTest::addRow("State") << "State" << true << false << false << false;
        QTest::addRow("Visible") << "Visible" << true << true << false << false;
        QTest::addRow("Style") << "Style" << true << true << true << false;
    }

    void nonTextValueStopsTheRestore()
    {
        QFETCH(QString, broken);
        QFETCH(bool, placed);
        QFETCH(bool, maximised);
        QFETCH(bool, visible);
        QFETCH(bool, onTop);
        Store({{"Top", "10"},
               {"Left", "20"},
               {"Height", "200"},
               {"Width", "300"},
               {"State", "2"},
               {"Visible", "1"},
               {"Style", "3"}});
        {
            // Hand-edited into a list, which is no text.
            QSettings file(config_->path() + "/Harvik/Tolmar's Trevlo.conf", QSettings::IniFormat);
            // Goes past TRegIniFile to QSettings, which can store a list. The object's destructor
            // writes the change out at the end of the block, before Restore reads the file.
            file.setValue("Current/" + broken, QStringList{"1", "2"});
        }
        // What was applied before the exception is not undone, and the checks below depend on
        // that. With State broken, the window is already at QRect(20, 10, 300, 200) but still
        // hidden.
        QVERIFY_THROWS_EXCEPTION(ESettingsError, Restore(form_.get()));
        QCOMPARE(Placement(form_.get()), placed ? QRect(20, 10, 300, 200) : Design);
        QCOMPARE(StartupMode().ShowCommand == TShowCommand::Maximized, maximised);
        QCOMPARE(form_->isVisible(), visible);
        QCOMPARE(form_->windowFlags().testFlag(Qt::WindowStaysOnTopHint), onTop);
    }
};

QTEST_MAIN(TestPlacement)
#include "tst_placement.moc"
