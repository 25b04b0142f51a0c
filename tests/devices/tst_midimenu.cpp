// The device menus over the real driver service: the Loopback, named test ports, and
// scripted failures for the paths a working device never takes.
#include "Midimenu.h"
#include "RegIniFile.h"
#include "ScriptedService.h"

#include <QAction>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using testsvc::ScriptedService;

namespace {

// What a menu reported, in order.
struct TLog
{
    // The handlers append in call order, so comparing the whole list checks the sequence of the
    // reports as well as their number and wording. The prefixes keep an error apart from a plain
    // message.
    QStringList entries;

    // The lambdas keep the address of this TLog, so it must not be moved or destroyed while the
    // menu can still report. Attaching replaces the menu's four handlers. Attaching two menus to
    // one log merges their reports into a single list.
    void Attach(TMidiMenuBase& menu)
    {
        menu.OnTextMessage = [this](QObject*, const QString& text) { entries << "text: " + text; };
        menu.OnError = [this](QObject*, const QString& text) { entries << "error: " + text; };
        menu.OnBeforeClose = [this](QObject*) { entries << "before close"; };
        menu.OnAfterOpen = [this](QObject*) { entries << "after open"; };
    }
};

// Reads the caption through TMidiMenuBase rather than text(), because text() holds a doubled
// ampersand: the caption "Rock & Roll" has the text "Rock && Roll". The separator comes out as
// "-", so it takes up a place in the expected lists.
QStringList Captions(const QMenu* menu)
{
    QStringList captions;
    for (const QAction* entry : menu->actions())
        captions << QString::fromStdString(TMidiMenuBase::Caption(entry));
    return captions;
}

// The tags come in menu order, so position i here belongs to position i of Captions. A tag alone
// does not identify an entry: "none", the separator and device 0 share the value 0.
QList<int> Tags(const QMenu* menu)
{
    QList<int> tags;
    for (const QAction* entry : menu->actions())
        tags << TMidiMenuBase::Tag(entry);
    return tags;
}

// The captions that carry a check mark.
QStringList Checked(const QMenu* menu)
{
    // All marked captions are gathered instead of stopping at the first, so a comparison with a
    // list of one also proves that no second entry is marked.
    QStringList checked;
    for (const QAction* entry : menu->actions()) {
        if (entry->isChecked() && !entry->isSeparator())
            checked << QString::fromStdString(TMidiMenuBase::Caption(entry));
    }
    return checked;
}

// Returns the first entry with exactly this caption, or nullptr. Callers that trigger the result
// at once rely on the device being listed, so the menu must have been opened through List() or
// aboutToShow before.
QAction* Entry(const QMenu* menu, const QString& caption)
{
    for (QAction* entry : menu->actions()) {
        if (QString::fromStdString(TMidiMenuBase::Caption(entry)) == caption)
            return entry;
    }
    return nullptr;
}

} // namespace

// A typical test calls Build for the devices it wants, List to fill the menus, then triggers
// entries and compares the log, the check marks and the state of the port. Faults are set on
// service_ between these steps, and their place decides which step they hit.
class TestMidiMenu : public QObject
{
    Q_OBJECT

private:
    // Has to outlive current_, which is built on a reference to it, and the menus, whose ports
    // close their devices through it.
    std::unique_ptr<ScriptedService> service_;
    // In place before the menus are created and dropped only after they are gone.
    std::unique_ptr<midisvc::ScopedMidiService> current_;
    std::unique_ptr<QMainWindow> window_;
    // The window's menu bar owns both base menus, so these pointers are good from Build until the
    // window is reset.
    QMenu* midiIn1_ = nullptr;
    QMenu* midiOut1_ = nullptr;
    // Both menus are given the window at construction, and Teardown lets them go with it. A test
    // that deletes one itself must also null the pointer.
    TMidiInMenu* inMenu_ = nullptr;
    TMidiOutMenu* outMenu_ = nullptr;
    // A fresh directory for each test, so a selection stored by one test is not there to be
    // restored in the next.
    std::unique_ptr<QTemporaryDir> config_;

    // A main window with the two menus over the given devices; the Loopback comes first.
    void Build(bool loopback, std::vector<std::string> inputs = {},
               std::vector<std::string> outputs = {})
    {
        // Has to come before service_ is assigned: the assignment destroys the old service, which
        // current_ and open ports of an earlier Build would still be using.
        Teardown();
        // The Loopback, when present, takes number 0 on both sides and the named ports follow from
        // 1. With {"Synth B"} the Synth is therefore device 1, or device 0 if loopback is false.
        service_ =
            std::make_unique<ScriptedService>(loopback, std::move(inputs), std::move(outputs));
        current_ = std::make_unique<midisvc::ScopedMidiService>(*service_);
        window_ = std::make_unique<QMainWindow>();
        midiIn1_ = window_->menuBar()->addMenu("Midi &In");
        midiOut1_ = window_->menuBar()->addMenu("Midi &Out");
        inMenu_ = new TMidiInMenu(window_.get());
        outMenu_ = new TMidiOutMenu(window_.get());
    }

    // Gives each menu its place in the menu bar and then emits aboutToShow by hand, since no menu
    // is really popped up here. Tests that check behaviour without a base menu leave this call
    // out.
    void List()
    {
        inMenu_->SetBaseMenu(midiIn1_);
        outMenu_->SetBaseMenu(midiOut1_);
        // The entries are listed when a menu opens.
        emit midiIn1_->aboutToShow();
        emit midiOut1_->aboutToShow();
    }

    // The order matters: the window goes first so that ports still open can close through the
    // service, then the scope, then the service itself. Calling it twice does no harm, because
    // resetting an empty pointer does nothing; Build relies on that the first time.
    void Teardown()
    {
        window_.reset();
        inMenu_ = nullptr;
        outMenu_ = nullptr;
        current_.reset();
        service_.reset();
    }

    // Lets one test body run for both kinds. The cast is needed because the conditional operator
    // finds no common type for pointers to two sibling classes; with one side cast to the base,
    // the other converts.
    TMidiMenuBase* Menu(bool input) const
    {
        return input ? static_cast<TMidiMenuBase*>(inMenu_) : outMenu_;
    }
    QMenu* Base(bool input) const { return input ? midiIn1_ : midiOut1_; }

    // Writes the value where RestoreDeviceSelection looks for it once RegPath holds the same path
    // without its leading "\Software\" part. The store goes out of scope on return, so it is
    // finished with before a restore reads.
    void StoreSelection(const char* name, const char* value)
    {
        TRegIniFile store("\\Software\\Harvik\\Tolmar's Trevlo");
        store.WriteString("MidiDevices", name, value);
    }

private slots:
    // Qt Test runs this before every test function and every data row. The variable must point to
    // the new directory before any store is opened, and a failure here keeps the test itself from
    // running.
    void init()
    {
        config_ = std::make_unique<QTemporaryDir>();
        QVERIFY(config_->isValid());
        qputenv("XDG_CONFIG_HOME", config_->path().toUtf8());
    }

    void cleanup()
    {
        Teardown();
        // Checked after Teardown, so a cursor left over from closing a device during destruction
        // is caught too.
        QVERIFY2(!QGuiApplication::overrideCursor(), "a cursor override was left behind");
    }

    // Without devices both menus stop after "none" and the separator. A single output device is
    // enough for the output menu to gain Midi-Mapper, with tag -1. The other tags are device
    // numbers: Loopback 0, Synth A 1, Rock & Roll 2.
    void entries_data()
    {
        QTest::addColumn<bool>("loopback");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("inCaptions");
        QTest::addColumn<QList<int>>("inTags");
        QTest::addColumn<QStringList>("outCaptions");
        QTest::addColumn<QList<int>>("outTags");
        QTest::addRow("no devices")
            << false << QStringList{} << QStringList{"none", "-"} << QList<int>{0, 0}
            << QStringList{"none", "-"} << QList<int>{0, 0};
        QTest::addRow("one device")
            << true << QStringList{} << QStringList{"none", "-", "Loopback"} << QList<int>{0, 0, 0}
            << QStringList{"none", "-", "Midi-Mapper", "Loopback"} << QList<int>{0, 0, -1, 0};
        QTest::addRow("several devices")
            << true << QStringList{"Synth A", "Rock & Roll"}
            << QStringList{"none", "-", "Loopback", "Synth A", "Rock & Roll"}
            << QList<int>{0, 0, 0, 1, 2}
            << QStringList{"none", "-", "Midi-Mapper", "Loopback", "Synth A", "Rock & Roll"}
            << QList<int>{0, 0, -1, 0, 1, 2};
    }

    void entries()
    {
        QFETCH(bool, loopback);
        QFETCH(QStringList, names);
        QFETCH(QStringList, inCaptions);
        QFETCH(QList<int>, inTags);
        QFETCH(QStringList, outCaptions);
        QFETCH(QList<int>, outTags);
        std::vector<std::string> devices;
        for (const QString& name : names)
            devices.push_back(name.toStdString());
        // Both sides get the same names, so a difference between the two lists comes from the kind
        // of menu alone.
        Build(loopback, devices, devices);
        List();
        QCOMPARE(Captions(midiIn1_), inCaptions);
        QCOMPARE(Tags(midiIn1_), inTags);
        QCOMPARE(Captions(midiOut1_), outCaptions);
        QCOMPARE(Tags(midiOut1_), outTags);
        for (QMenu* base : {midiIn1_, midiOut1_}) {
            QCOMPARE(Checked(base), QStringList{"none"});
            // Captions shows "-" for this entry, which an ordinary entry could also carry; only
            // this check proves that it is a real separator.
            QVERIFY(base->actions().at(1)->isSeparator());
        }
        // Listing leaves the ports closed with no device selected.
        QVERIFY(inMenu_->IsDeviceClosed());
        // 0 and -1 are both numbers of devices that can be opened, so the closed state is compared
        // with NoDevice and not with either of them.
        QCOMPARE(inMenu_->CurrentDeviceID(), NoDevice);
        QCOMPARE(outMenu_->CurrentDeviceID(), NoDevice);
        // An "&" in a device name is shown as itself, not as a mnemonic.
        if (names.contains("Rock & Roll"))
            QCOMPARE(Entry(midiIn1_, "Rock & Roll")->text(), QString("Rock && Roll"));
    }

    // The list is asked for whenever a menu opens. Devices that appear before the open one
    // move it to another number: the mark stays with it, and its entry does not reopen it.
    void entriesFollowTheDevicesAtEachOpening_data()
    {
        QTest::addColumn<bool>("input");
        QTest::addRow("input") << true;
        QTest::addRow("output") << false;
    }
    void entriesFollowTheDevicesAtEachOpening()
    {
        QFETCH(bool, input);
        // Numbers at this point: Loopback 0, Synth B 1, Synth C 2.
        Build(true, {"Synth B", "Synth C"}, {"Synth B", "Synth C"});
        List();
        Entry(Base(input), "Synth C")->trigger();
        QCOMPARE(Checked(Base(input)), QStringList{"Synth C"});

        // Registering again for the same slot replaces the transport there. Synth B is gone, Synth
        // A stands at 1, Synth C is again 2 and Synth D is new at 3, while the port stays open on
        // Synth C throughout.
        service_->inner.Register(midisvc::DriverSlot::Alsa,
                                 std::make_unique<testsvc::NamedPortsTransport>(
                                     std::vector<std::string>{"Synth A", "Synth C", "Synth D"},
                                     std::vector<std::string>{"Synth A", "Synth C", "Synth D"}));
        emit Base(input)->aboutToShow();
        QStringList expected{"none", "-", "Loopback", "Synth A", "Synth C", "Synth D"};
        // Index 2 is the place right after "none" and the separator, ahead of the devices.
        if (!input)
            expected.insert(2, "Midi-Mapper");
        QCOMPARE(Captions(Base(input)), expected);
        // Skips the entries before the named ports: "none", separator and Loopback for the input,
        // and Midi-Mapper as well for the output. What remains are the tags of Synth A, C and D.
        QCOMPARE(Tags(Base(input)).mid(input ? 3 : 4), (QList<int>{1, 2, 3}));
        QCOMPARE(Checked(Base(input)), QStringList{"Synth C"});

        // Attached only now, so the first opening of Synth C is not in the log and an empty list
        // means that the click on the marked entry did nothing.
        TLog log;
        log.Attach(*Menu(input));
        Entry(Base(input), "Synth C")->trigger();
        QCOMPARE(log.entries, QStringList{});
        Entry(Base(input), "Synth D")->trigger();
        QCOMPARE(log.entries.last(), QString("after open"));
        QCOMPARE(Menu(input)->CurrentDeviceName(), std::string("Synth D"));
        QCOMPARE(Checked(Base(input)), QStringList{"Synth D"});
    }

    void deviceThatCannotBeDescribedGetsNoEntry()
    {
        Build(true, {"Synth A", "Synth B"}, {"Synth A", "Synth B"});
        // The numbers count the Loopback: input 1 is Synth A, outputs 0 and 2 are the Loopback and
        // Synth B. They are set before List because the devices are described when the menu opens.
        service_->failInCaps = {1};
        service_->failOutCaps = {0, 2};
        List();
        QCOMPARE(Captions(midiIn1_), (QStringList{"none", "-", "Loopback", "Synth B"}));
        // Synth B keeps its device number 2 although it is now only the second device shown. Tags
        // must not be renumbered by position, or the entry would stand for another device.
        QCOMPARE(Tags(midiIn1_), (QList<int>{0, 0, 0, 2}));
        QCOMPARE(Captions(midiOut1_), (QStringList{"none", "-", "Midi-Mapper", "Synth A"}));
        QCOMPARE(Tags(midiOut1_), (QList<int>{0, 0, -1, 1}));
    }

    void onlyATopLevelMenuOfAMenuBarIsTaken_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addRow("no menu") << 0;
        QTest::addRow("menu of no menu bar") << 1;
        QTest::addRow("submenu") << 2;
    }

    // Kind 0 leaves item null, kind 1 is a menu without a menu bar, and kind 2 hangs below a menu
    // that is itself in the menu bar, so having a menu bar further up is not enough to be
    // accepted.
    void onlyATopLevelMenuOfAMenuBarIsTaken()
    {
        QFETCH(int, kind);
        Build(true);
        QMenu loose("Loose");
        QMenu* item = nullptr;
        if (kind == 1)
            item = &loose;
        if (kind == 2)
            item = midiIn1_->addMenu("Sub");
        // A refused menu must also stay untouched: an unchanged number of actions shows that no
        // entries were put into it.
        const int before = item ? int(item->actions().size()) : 0;
        inMenu_->SetBaseMenu(item);
        outMenu_->SetBaseMenu(item);
        QCOMPARE(inMenu_->BaseMenu(), nullptr);
        QCOMPARE(outMenu_->BaseMenu(), nullptr);
        if (item)
            QCOMPARE(int(item->actions().size()), before);
    }

    void baseMenuIsSetOnce()
    {
        Build(true);
        List();
        // Each menu is offered the other's base. If the second call took effect, Midi-Mapper would
        // turn up under the input menu or vanish from the output menu, which the captions below
        // would show.
        inMenu_->SetBaseMenu(midiOut1_);
        outMenu_->SetBaseMenu(midiIn1_);
        QCOMPARE(inMenu_->BaseMenu(), midiIn1_);
        QCOMPARE(Captions(midiIn1_), (QStringList{"none", "-", "Loopback"}));
        QCOMPARE(Captions(midiOut1_), (QStringList{"none", "-", "Midi-Mapper", "Loopback"}));
    }

    void switchingReportsInOrder_data()
    {
        QTest::addColumn<bool>("input");
        QTest::addRow("input") << true;
        QTest::addRow("output") << false;
    }

    // A to B: the closing message naming A, OnBeforeClose, the closed message, the opened
    // message naming B, OnAfterOpen; then the check mark is on B.
    void switchingReportsInOrder()
    {
        QFETCH(bool, input);
        Build(true, {"Synth B"}, {"Synth B"});
        List();
        TLog log;
        log.Attach(*Menu(input));
        Entry(Base(input), "Loopback")->trigger();
        // From "none" there is nothing to close, so only two reports come. The texts are compared
        // letter for letter, spelling included; a change of wording in the menu has to be followed
        // here.
        QCOMPARE(log.entries, (QStringList{"text: Opened Loopback succesfully.", "after open"}));
        QCOMPARE(Checked(Base(input)), QStringList{"Loopback"});
        // Drops the reports of the first opening, so that the next comparison covers the switch
        // alone.
        log.entries.clear();

        Entry(Base(input), "Synth B")->trigger();
        QCOMPARE(log.entries, (QStringList{"text: Closing Loopback ...", "before close",
                                           "text: Closed Loopback succesfully.",
                                           "text: Opened Synth B succesfully.", "after open"}));
        QCOMPARE(Checked(Base(input)), QStringList{"Synth B"});
        QCOMPARE(Menu(input)->CurrentDeviceID(), 1);
        QVERIFY(!Menu(input)->IsDeviceClosed());
    }

    // Qt Test finds the rows of a test by its name plus "_data", so every test needs a function of
    // its own even where it only borrows the input and output rows.
    void clickingTheCheckedEntryDoesNothing_data() { switchingReportsInOrder_data(); }

    void clickingTheCheckedEntryDoesNothing()
    {
        QFETCH(bool, input);
        Build(true);
        List();
        Entry(Base(input), "Loopback")->trigger();
        // The sum of both counters is taken so that the same check serves either row; a second
        // opening on either side would raise it.
        const int opened = service_->inOpened + service_->outOpened;
        TLog log;
        log.Attach(*Menu(input));
        Entry(Base(input), "Loopback")->trigger();
        QCOMPARE(log.entries, QStringList{});
        // Triggering a checkable action can flip its mark by itself, so the mark is checked again
        // after the click and not just the log.
        QCOMPARE(Checked(Base(input)), QStringList{"Loopback"});
        QCOMPARE(service_->inOpened + service_->outOpened, opened);
        QVERIFY(!Menu(input)->IsDeviceClosed());
    }

    void noneClosesTheDevice_data() { switchingReportsInOrder_data(); }

    void noneClosesTheDevice()
    {
        QFETCH(bool, input);
        Build(true);
        List();
        TLog log;
        log.Attach(*Menu(input));
        // With nothing open, a click on "none" must neither report a closing nor take away its
        // mark.
        Entry(Base(input), "none")->trigger();
        QCOMPARE(log.entries, QStringList{});
        QCOMPARE(Checked(Base(input)), QStringList{"none"});

        Entry(Base(input), "Loopback")->trigger();
        log.entries.clear();
        Entry(Base(input), "none")->trigger();
        QCOMPARE(log.entries, (QStringList{"text: Closing Loopback ...", "before close",
                                           "text: Closed Loopback succesfully."}));
        QCOMPARE(Checked(Base(input)), QStringList{"none"});
        QVERIFY(Menu(input)->IsDeviceClosed());
        QCOMPARE(Menu(input)->CurrentDeviceID(), NoDevice);
    }

    // Device 0 has the none entry's Tag, yet "none" is not checked while it is open.
    void deviceZeroOpenLeavesNoneUnchecked()
    {
        Build(true);
        List();
        Entry(midiIn1_, "Loopback")->trigger();
        QCOMPARE(inMenu_->CurrentDeviceID(), 0);
        QVERIFY(!Entry(midiIn1_, "none")->isChecked());
        QCOMPARE(Checked(midiIn1_), QStringList{"Loopback"});
    }

    void mapperOpensDeviceMinusOne()
    {
        Build(true);
        List();
        TLog log;
        log.Attach(*outMenu_);
        Entry(midiOut1_, "Midi-Mapper")->trigger();
        // The mapper's number is negative, yet the port counts as open; a test for "closed" must
        // not treat every number below 0 as no device.
        QCOMPARE(outMenu_->CurrentDeviceID(), -1);
        QVERIFY(!outMenu_->IsDeviceClosed());
        QCOMPARE(Checked(midiOut1_), QStringList{"Midi-Mapper"});
        // The opened message is counted but its text is not compared, since the name the service
        // gives the mapper need not be the caption, as mapperIsStoredByItsOwnName allows for.
        QCOMPARE(log.entries.size(), 2);
        QCOMPARE(log.entries.last(), QString("after open"));
    }

    // The fault numbers are the cases of the switch in failingOpen: 0 refuses the open, 1 shortens
    // the device list, 2 makes the description fail, 3 makes the start fail. Only an input is
    // started, so 3 has no output row. "<start>" stands for the driver's text, which is known only
    // when the test runs.
    void failingOpen_data()
    {
        QTest::addColumn<bool>("input");
        QTest::addColumn<int>("fault");
        QTest::addColumn<QStringList>("expected");
        // For faults 0 and 3 these reports come ahead of the error, because the Loopback is closed
        // before Synth B is tried. For faults 1 and 2 the name is not found among the devices, so
        // nothing has been closed yet.
        const QStringList closeA{"text: Closing Loopback ...", "before close",
                                 "text: Closed Loopback succesfully."};
        for (bool input : {true, false}) {
            const char* side = input ? "input" : "output";
            QTest::addRow("%s refuses to open", side)
                << input << 0 << (closeA + QStringList{"error: Synth B could not be opened."});
            // An entry stands for a device by its name: one that is no longer listed opens
            // nothing, and the device open stays open.
            QTest::addRow("%s vanished", side)
                << input << 1
                << QStringList{"error: Synth B could not be opened: it is no longer listed."};
            QTest::addRow("%s cannot be described", side)
                << input << 2
                << QStringList{"error: Synth B could not be opened: it is no longer listed."};
        }
        // Opened, but reception cannot start: the port is closed again, with its messages.
        QTest::addRow("input does not start")
            << true << 3
            << (closeA + QStringList{"error: <start>", "text: Closing Synth B ...", "before close",
                                     "text: Closed Synth B succesfully."});
    }

    // One OnError, the port closed, "none" checked; the previous device's closing messages
    // have gone out before.
    void failingOpen()
    {
        QFETCH(bool, input);
        QFETCH(int, fault);
        QFETCH(QStringList, expected);
        Build(true, {"Synth B"}, {"Synth B"});
        List();
        Entry(Base(input), "Loopback")->trigger();
        // The text is asked for with the same code that fault 3 returns from the start, so the
        // expected error follows the driver's wording instead of repeating it here.
        std::string startText;
        (void)service_->inner.InGetErrorText(midisvc::MMSYSERR_INVALHANDLE, startText);
        // The fault is set only after the Loopback has been opened, so it strikes the switch to
        // Synth B, device 1. The conditional expressions pick the input's or output's field
        // itself, and the assignment goes straight into it.
        switch (fault) {
        case 0:
            (input ? service_->failInOpen : service_->failOutOpen) = {1};
            break;
        // A count of 1 leaves only number 0, the Loopback; Synth B at 1 is no longer listed
        // although its entry is still in the menu.
        case 1:
            (input ? service_->inCount : service_->outCount) = 1;
            break;
        case 2:
            (input ? service_->failInCaps : service_->failOutCaps) = {1};
            break;
        case 3:
            service_->inStartResult = midisvc::MMSYSERR_INVALHANDLE;
            break;
        }
        // The port's own text for a device it cannot describe passes through unchanged.
        std::string capsText;
        try {
            if (input)
                TMidiInput().SetDeviceID(1);
            else
                TMidiOutput().SetDeviceID(1);
        } catch (const Exception& error) {
            capsText = error.Message();
        }
        expected.replaceInStrings("<caps>", QString::fromStdString(capsText));
        expected.replaceInStrings("<start>", QString::fromStdString(startText));
        TLog log;
        log.Attach(*Menu(input));
        Entry(Base(input), "Synth B")->trigger();
        QCOMPARE(log.entries, expected);
        // Guards against the same failure being reported twice, once by the step that failed and
        // again by a caller.
        QCOMPARE(log.entries.filter("error: ").size(), 1);
        // Here the open device survives. The entry for Synth B is gone although aboutToShow was
        // not emitted again, so the failed click itself brings the list up to date.
        if (fault == 1 || fault == 2) {
            QVERIFY(!Menu(input)->IsDeviceClosed());
            QCOMPARE(Checked(Base(input)), QStringList{"Loopback"});
            QVERIFY(Entry(Base(input), "Synth B") == nullptr);
            return;
        }
        QVERIFY(Menu(input)->IsDeviceClosed());
        QCOMPARE(Menu(input)->CurrentDeviceID(), NoDevice);
        QCOMPARE(Checked(Base(input)), QStringList{"none"});
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    // The usual sentence, then the driver's own reason.
    void failingOpenSaysWhatTheDriverSaid()
    {
        Build(true, {}, {});
        List();
        TMidiInput other; // another holder of the Loopback's one input
        // Device 0 is the Loopback. Its input can be held by one port at a time, so the menu's
        // attempt fails for a real reason without any scripted fault.
        other.SetDeviceID(0);
        QVERIFY(other.Open());
        TLog log;
        log.Attach(*inMenu_);
        Entry(midiIn1_, "Loopback")->trigger();
        // Nothing was open in this menu before, so the error stands alone with no closing
        // messages. The driver's text is joined to the usual sentence within one report.
        QCOMPARE(log.entries, QStringList{"error: Loopback could not be opened. The Loopback input "
                                          "is already open."});
        QCOMPARE(Checked(midiIn1_), QStringList{"none"});
        // Once the other holder lets go, the same entry opens: a failed attempt leaves nothing
        // behind that blocks the next one.
        other.Close();
        Entry(midiIn1_, "Loopback")->trigger();
        QCOMPARE(Checked(midiIn1_), QStringList{"Loopback"});
    }

    // OnError is left unset on purpose of the case: the failure must still end with the port
    // closed and "none" marked, without calling an empty handler.
    void failingOpenWithoutOnError()
    {
        Build(true);
        service_->failInOpen = {0};
        List();
        Entry(midiIn1_, "Loopback")->trigger();
        QVERIFY(inMenu_->IsDeviceClosed());
        QCOMPARE(Checked(midiIn1_), QStringList{"none"});
    }

    void failingCloseIsReported()
    {
        Build(true);
        List();
        Entry(midiIn1_, "Loopback")->trigger();
        Entry(midiOut1_, "Loopback")->trigger();
        // The two sides fail at different steps, the input when it is stopped and the output when
        // it is closed. Both must end the same way: one error, no closed message, and the device
        // still open and marked.
        service_->inStopResult = midisvc::MMSYSERR_ERROR;
        service_->outCloseResult = midisvc::MMSYSERR_ERROR;
        std::string text;
        (void)service_->inner.InGetErrorText(midisvc::MMSYSERR_ERROR, text);
        // A failed close reports the driver's text alone, without the device name that a failed
        // open puts in front.
        const QString error = "error: " + QString::fromStdString(text);

        TLog inLog;
        inLog.Attach(*inMenu_);
        inMenu_->CloseSelected();
        QCOMPARE(inLog.entries, (QStringList{"text: Closing Loopback ...", "before close", error}));
        // Stop failed before anything was closed: the port is still open on its device.
        QVERIFY(!inMenu_->IsDeviceClosed());
        QCOMPARE(Checked(midiIn1_), QStringList{"Loopback"});

        TLog outLog;
        outLog.Attach(*outMenu_);
        outMenu_->CloseSelected();
        QCOMPARE(outLog.entries,
                 (QStringList{"text: Closing Loopback ...", "before close", error}));
        QVERIFY(!outMenu_->IsDeviceClosed());
        QCOMPARE(Checked(midiOut1_), QStringList{"Loopback"});
        QVERIFY(!QGuiApplication::overrideCursor());

        // Once the driver lets go, the same menus close normally.
        service_->inStopResult = midisvc::MMSYSERR_NOERROR;
        service_->outCloseResult = midisvc::MMSYSERR_NOERROR;
        inMenu_->CloseSelected();
        outMenu_->CloseSelected();
        QCOMPARE(Checked(midiIn1_), QStringList{"none"});
        QCOMPARE(Checked(midiOut1_), QStringList{"none"});
    }

    // Opening runs under the hourglass, and afterwards the cursor is the default one, not
    // whatever override was in force before.
    void hourGlassWhileOpening()
    {
        Build(true);
        List();
        QList<Qt::CursorShape> seen;
        // OnAfterOpen is called while the opening is still under way, which makes it the place to
        // look at the cursor. No override is recorded as an arrow, so the comparison fails cleanly
        // instead of reading through a null pointer.
        inMenu_->OnAfterOpen = [&seen](QObject*) {
            const QCursor* cursor = QGuiApplication::overrideCursor();
            seen << (cursor ? cursor->shape() : Qt::ArrowCursor);
        };
        // Qt keeps override cursors on a stack. With the cross pushed first, finding no override
        // afterwards proves that the whole stack was emptied and not just the hourglass taken off.
        QGuiApplication::setOverrideCursor(Qt::CrossCursor);
        Entry(midiIn1_, "Loopback")->trigger();
        QCOMPARE(seen, QList<Qt::CursorShape>{Qt::WaitCursor});
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);

        // The same must hold when the open fails, a path that ends before OnAfterOpen.
        service_->failOutOpen = {0};
        QGuiApplication::setOverrideCursor(Qt::CrossCursor);
        Entry(midiOut1_, "Loopback")->trigger();
        QCOMPARE(QGuiApplication::overrideCursor(), nullptr);
    }

    void destroyingWithADeviceOpenReportsNothing()
    {
        Build(true);
        List();
        Entry(midiIn1_, "Loopback")->trigger();
        Entry(midiOut1_, "Loopback")->trigger();
        TLog log;
        log.Attach(*inMenu_);
        log.Attach(*outMenu_);
        // Deleted directly while the window lives on, so that the entries in the base menus
        // outlast their device menu. The pointers are nulled because the objects are gone.
        delete inMenu_;
        inMenu_ = nullptr;
        delete outMenu_;
        outMenu_ = nullptr;
        QCOMPARE(log.entries, QStringList{});
        // Silence must not mean that the close was skipped: as many ports were closed as opened,
        // on each side.
        QCOMPARE(service_->inClosed, service_->inOpened);
        QCOMPARE(service_->outClosed, service_->outOpened);
        QVERIFY(!QGuiApplication::overrideCursor());
        // The entries stay in the menu; clicking one must not reach the destroyed menu.
        Entry(midiIn1_, "Loopback")->trigger();
    }

    void eventHandlerReachesThePort()
    {
        Build(true);
        bool called = false;
        // No device is opened in this test; the handler goes to the port at once and does not wait
        // for an open.
        inMenu_->SetEventHandler([&called](TMidiInput*) { called = true; });
        QVERIFY(inMenu_->Port()->OnEventsArrived);
        QVERIFY(inMenu_->GetEventHandler());
        // Calling the returned handler by hand with the port runs the lambda, so it is the
        // installed one and no MIDI needs to arrive.
        inMenu_->GetEventHandler()(inMenu_->Port());
        QVERIFY(called);
        // An empty handler has to leave the port's event empty. A wrapper around nothing would
        // test as set and fail when called.
        inMenu_->SetEventHandler(TPortEvent{});
        QVERIFY(!inMenu_->Port()->OnEventsArrived);
        // The same untyped interface reaches a different event on an output: OnLongDone instead of
        // OnEventsArrived.
        outMenu_->SetEventHandler(TPortEvent{[](void*) {}});
        QVERIFY(outMenu_->Port()->OnLongDone);
        QCOMPARE(inMenu_->SettingName(), std::string("MidiIn"));
        QCOMPARE(outMenu_->SettingName(), std::string("MidiOut"));
        QCOMPARE(inMenu_->RegKey, std::string("MidiDevices"));
        // The path a menu starts with. RestoreDeviceSelection takes it as "never set" and restores
        // nothing until a program assigns its own.
        QCOMPARE(inMenu_->RegPath, std::string("Company\\Program Name"));
    }

    // Spaces are ignored wherever they stand and ASCII letters match in either case, while every
    // other character has to agree. " Synth  A " and "SynthA" are the same name; a tab or a hyphen
    // makes a different one.
    void sameDeviceName_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("same");
        QTest::addRow("equal") << "Loopback"
                               << "Loopback" << true;
        QTest::addRow("letter case") << "LOOPBACK"
                                     << "loopback" << true;
        QTest::addRow("spaces removed") << "Loop Back"
                                        << "LoopBack" << true;
        QTest::addRow("spaces added") << " Synth  A "
                                      << "SynthA" << true;
        QTest::addRow("both empty") << ""
                                    << "" << true;
        QTest::addRow("only spaces and empty") << "   "
                                               << "" << true;
        QTest::addRow("different") << "Synth A"
                                   << "Synth B" << false;
        QTest::addRow("tab is no space") << "Synth\tA"
                                         << "SynthA" << false;
        QTest::addRow("other punctuation") << "Synth-A"
                                           << "SynthA" << false;
        QTest::addRow("non-ASCII case is exact")
            << QString::fromUtf8("Ä") << QString::fromUtf8("ä") << false;
        QTest::addRow("prefix") << "Loop"
                                << "Loopback" << false;
    }

    void sameDeviceName()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        QCOMPARE(SameDeviceName(a.toStdString(), b.toStdString()), same);
        // Asked both ways round, since the answer must not depend on which name is the stored one.
        QCOMPARE(SameDeviceName(b.toStdString(), a.toStdString()), same);
    }

    void savesTheSelection()
    {
        Build(true, {"Synth B"}, {"Synth B"});
        List();
        // Only the output is opened, so one test covers both forms of the stored value: a device
        // name, and "(none)" for a closed port.
        Entry(midiOut1_, "Synth B")->trigger();
        {
            TRegIniFile store("\\Software\\Harvik\\Tolmar's Trevlo");
            SaveDeviceSelection(*inMenu_, store);
            SaveDeviceSelection(*outMenu_, store);
        }
        // A second store, opened after the first has gone out of scope, reads what was really
        // written. The default "" differs from "(none)", so a value that was never stored would be
        // noticed.
        const TRegIniFile store("\\Software\\Harvik\\Tolmar's Trevlo");
        QCOMPARE(store.ReadString("MidiDevices", "MidiIn", ""), std::string("(none)"));
        QCOMPARE(store.ReadString("MidiDevices", "MidiOut", ""), std::string("Synth B"));
    }

    // Each row gives the stored text, the device number expected to be open afterwards and the
    // exact reports. Where nothing is opened the list is empty: a device that is gone is passed
    // over without an error.
    void restoresByName_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("device");
        QTest::addColumn<QStringList>("messages");
        const QStringList none;
        auto opened = [](const char* name) {
            return QStringList{QString("text: Opened %1 succesfully.").arg(name), "after open"};
        };
        QTest::addRow("same name") << "Synth A" << 1 << opened("Synth A");
        QTest::addRow("other letter case") << "SYNTH a" << 1 << opened("Synth A");
        QTest::addRow("spaces removed") << "SynthA" << 1 << opened("Synth A");
        QTest::addRow("spaces added") << " S y n t h  A " << 1 << opened("Synth A");
        // "Synth B" and "SynthB" are the same name: the lower number wins.
        QTest::addRow("two equal names") << "synthb" << 2 << opened("Synth B");
        QTest::addRow("none") << "(none)" << NoDevice << none;
        QTest::addRow("empty") << "" << NoDevice << none;
        QTest::addRow("device gone") << "Synth Z" << NoDevice << none;
        QTest::addRow("none in other case is a name") << "(NONE)" << NoDevice << none;
    }

    void restoresByName()
    {
        QFETCH(QString, stored);
        QFETCH(int, device);
        QFETCH(QStringList, messages);
        // Numbers: Loopback 0, Synth A 1, Synth B 2, SynthB 3. The stored "synthb" matches both 2
        // and 3, and the search from the lowest number settles on 2.
        Build(true, {"Synth A", "Synth B", "SynthB"}, {});
        List();
        inMenu_->RegPath = "Harvik\\Tolmar's Trevlo";
        StoreSelection("MidiIn", stored.toUtf8().constData());
        TLog log;
        log.Attach(*inMenu_);
        RestoreDeviceSelection(*inMenu_);
        QCOMPARE(log.entries, messages);
        QCOMPARE(inMenu_->CurrentDeviceID(), device);
        // Ties the two answers together: the port is closed exactly when it has no device number.
        QCOMPARE(inMenu_->IsDeviceClosed(), device == NoDevice);
    }

    void restoreClosesWhatIsOpenFirst()
    {
        Build(true, {}, {"Synth A"});
        List();
        outMenu_->RegPath = "Harvik\\Tolmar's Trevlo";
        Entry(midiOut1_, "Loopback")->trigger();
        StoreSelection("MidiOut", "Synth A");
        TLog log;
        log.Attach(*outMenu_);
        // Gives the same five reports in the same order as a click on Synth A would while the
        // Loopback is open.
        RestoreDeviceSelection(*outMenu_);
        QCOMPARE(log.entries, (QStringList{"text: Closing Loopback ...", "before close",
                                           "text: Closed Loopback succesfully.",
                                           "text: Opened Synth A succesfully.", "after open"}));
        QCOMPARE(Checked(midiOut1_), QStringList{"Synth A"});
    }

    // Whatever the restore finds, the marks show the port as it is afterwards.
    void restoreOfNoneClosesWhatIsOpen()
    {
        Build(true);
        List();
        inMenu_->RegPath = "Harvik\\Tolmar's Trevlo";
        Entry(midiIn1_, "Loopback")->trigger();
        // "(none)" is an instruction to close, not just the absence of a device: the Loopback is
        // open beforehand and must not stay so.
        StoreSelection("MidiIn", "(none)");
        TLog log;
        log.Attach(*inMenu_);
        RestoreDeviceSelection(*inMenu_);
        QCOMPARE(log.entries, (QStringList{"text: Closing Loopback ...", "before close",
                                           "text: Closed Loopback succesfully."}));
        QVERIFY(inMenu_->IsDeviceClosed());
        QCOMPARE(Checked(midiIn1_), QStringList{"none"});
    }

    // The mapper is stored under the name the service gives it; the next start reopens it only
    // where that name is the entry's caption.
    void mapperIsStoredByItsOwnName()
    {
        Build(true);
        List();
        outMenu_->RegPath = "Harvik\\Tolmar's Trevlo";
        Entry(midiOut1_, "Midi-Mapper")->trigger();
        // Taken while the mapper is open, as the name belongs to the current device.
        const std::string mapperName = outMenu_->CurrentDeviceName();
        {
            TRegIniFile store("\\Software\\Harvik\\Tolmar's Trevlo");
            SaveDeviceSelection(*outMenu_, store);
            QCOMPARE(store.ReadString("MidiDevices", "MidiOut", ""), mapperName);
        }
        // Closed first, so that whether the port is open at the end depends on the restore alone.
        outMenu_->CloseSelected();
        RestoreDeviceSelection(*outMenu_);
        // Either outcome is right, depending on the platform's name for the mapper: if it matches
        // the caption the port is open again, otherwise it stays closed.
        QCOMPARE(SameDeviceName(mapperName, "Midi-Mapper"), !outMenu_->IsDeviceClosed());
    }

    void restoreThatFailsToOpenReportsOnce()
    {
        Build(true);
        List();
        inMenu_->RegPath = "Harvik\\Tolmar's Trevlo";
        StoreSelection("MidiIn", "Loopback");
        // Set after the value is stored and the menu listed, so the name is found and only the
        // opening itself fails.
        service_->failInOpen = {0};
        TLog log;
        log.Attach(*inMenu_);
        RestoreDeviceSelection(*inMenu_);
        QCOMPARE(log.entries, QStringList{"error: Loopback could not be opened."});
        QCOMPARE(Checked(midiIn1_), QStringList{"none"});
    }

    // Each row takes away one condition: the path is still the default, the path is empty, or
    // there is no base menu and so no entries to look the name up in.
    void restoreNeedsAPathAndAMenu_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("listed");
        QTest::addRow("path never set") << "Company\\Program Name" << true;
        QTest::addRow("empty path") << "" << true;
        QTest::addRow("no base menu") << "Harvik\\Tolmar's Trevlo" << false;
    }

    void restoreNeedsAPathAndAMenu()
    {
        QFETCH(QString, path);
        QFETCH(bool, listed);
        Build(true);
        if (listed)
            List();
        inMenu_->RegPath = path.toStdString();
        StoreSelection("MidiIn", "Loopback");
        {
            // The selection is also stored under the default path. A closed port in the first row
            // is thus due to the path being refused and not to an empty store; in the last row the
            // value lies under the usual path.
            TRegIniFile store("\\Software\\Company\\Program Name");
            store.WriteString("MidiDevices", "MidiIn", "Loopback");
        }
        RestoreDeviceSelection(*inMenu_);
        QVERIFY(inMenu_->IsDeviceClosed());
    }

    // A hand-edited value of another type leaves the device closed, without a word.
    void restoreOfANonTextValueOpensNothing()
    {
        Build(true);
        List();
        inMenu_->RegPath = "Harvik\\Tolmar's Trevlo";
        {
            // Written with QSettings directly, because the store's WriteString can only write
            // text. Leaving the block destroys the object, which saves the file before the restore
            // reads it.
            QSettings file(config_->path() + "/Harvik/Tolmar's Trevlo.conf", QSettings::IniFormat);
            // A list of two reads back as a list and not as one string. Its first item names a
            // device that exists, so using just that item would open the Loopback and fail the
            // test.
            file.setValue("MidiDevices/MidiIn", QStringList{"Loopback", "x"});
        }
        TLog log;
        log.Attach(*inMenu_);
        RestoreDeviceSelection(*inMenu_);
        QCOMPARE(log.entries, QStringList{});
        QVERIFY(inMenu_->IsDeviceClosed());
    }
};

// Creates the application object that the windows and the cursor checks need, then runs the
// private slots. The moc file has to be included below because the Q_OBJECT class is defined in
// this source file.
QTEST_MAIN(TestMidiMenu)
#include "tst_midimenu.moc"
