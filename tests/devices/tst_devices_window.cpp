// The device menus and the saved settings in the real main window: a run that opens devices
// and closes, then the next start that finds them open again.
#include "AppStartup.h"
#include "General.h"
#include "MenuEntries.h"
#include "Midimenu.h"
#include "RegIniFile.h"
#include "ScriptedService.h"
#include "Unit1.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using testsvc::ScriptedService;

namespace {

// The window with its start-up error box replaced by a log of what it would have shown.
class BoxForm : public TForm1
{
public:
    explicit BoxForm(QStringList* log) : log_(log) {}
    void ShowErrorBox(QObject*, const QString& text) override { *log_ << "box: " + text; }

private:
    QStringList* log_;
};

} // namespace

class TestDevicesWindow : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> config_;

    QString SettingsFile() const { return config_->path() + "/Harvik/Tolmar's Trevlo.conf"; }

    QByteArray SettingsText() const
    {
        QFile file(SettingsFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The window as main() makes it: created, named the main window, started.
    static std::unique_ptr<BoxForm> Start(QStringList* log)
    {
        auto form = std::make_unique<BoxForm>(log);
        SetApplicationMainForm(form.get());
        ApplyStartupMode(form.get());
        return form;
    }

private slots:
    void initTestCase()
    {
        GeneralInitialization();
        Unit1Initialization();
    }

    void init()
    {
        config_ = std::make_unique<QTemporaryDir>();
        QVERIFY(config_->isValid());
        qputenv("XDG_CONFIG_HOME", config_->path().toUtf8());
        StartupMode() = TStartupMode{};
    }

    void cleanup()
    {
        SetApplicationMainForm(nullptr);
        StartupMode() = TStartupMode{};
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    void firstRunThenReopenedWhereItWas()
    {
        QStringList log;
        QRect placed;
        {
            auto form = Start(&log);
            QVERIFY(QTest::qWaitForWindowExposed(form.get()));
            // First run: the program key exists, with no sections yet.
            QVERIFY(QFile::exists(SettingsFile()));
            QCOMPARE(SettingsText(), QByteArray());
            QCOMPARE(Checked(form->MidiIn1), QStringList{"none"});
            QCOMPARE(Checked(form->MidiOut1), QStringList{"none"});
            QCOMPARE(form->StatusLine(), QString());

            Entry(form->MidiIn1, "Loopback")->trigger();
            Entry(form->MidiOut1, "Loopback")->trigger();
            QCOMPARE(form->StatusLine(), QString("Opened Loopback succesfully."));
            QCOMPARE(Checked(form->MidiIn1), QStringList{"Loopback"});
            QCOMPARE(Checked(form->MidiOut1), QStringList{"Loopback"});
            form->move(150, 160);
            form->resize(520, 340);
            QTRY_COMPARE(form->pos(), QPoint(150, 160));
            QTRY_COMPARE(form->size(), QSize(520, 340));
            placed = QRect(form->pos(), form->size());
            form->close();
            // Closing closed both ports, after the names were stored.
            QVERIFY(form->MidiInMenu->IsDeviceClosed());
            QVERIFY(form->MidiOutMenu->IsDeviceClosed());
        }
        QCOMPARE(log, QStringList{});

        const QByteArray text = SettingsText();
        QVERIFY2(text.contains("[Current]") && text.contains("[MidiDevices]"), text.constData());
        for (const char* line : {"Top=160", "Left=150", "Height=340", "Width=520", "State=0",
                                 "Visible=1", "Style=0", "MidiIn=Loopback", "MidiOut=Loopback"})
            QVERIFY2(text.contains(line),
                     qPrintable(QString("%1 missing in:\n%2").arg(line, QString::fromUtf8(text))));

        auto again = Start(&log);
        QTRY_VERIFY_WITH_TIMEOUT(!again->MidiOutMenu->IsDeviceClosed(), 20000);
        QVERIFY(!again->MidiInMenu->IsDeviceClosed());
        QCOMPARE(Checked(again->MidiIn1), QStringList{"Loopback"});
        QCOMPARE(Checked(again->MidiOut1), QStringList{"Loopback"});
        QCOMPARE(QRect(again->pos(), again->size()), placed);
        QCOMPARE(log, QStringList{});
    }

    void closingWithNothingOpenStoresNone()
    {
        QStringList log;
        {
            auto form = Start(&log);
            QVERIFY(QTest::qWaitForWindowExposed(form.get()));
            form->close();
        }
        const TRegIniFile store("\\Software\\Harvik\\Tolmar's Trevlo");
        QCOMPARE(store.ReadString("MidiDevices", "MidiIn", ""), std::string("(none)"));
        QCOMPARE(store.ReadString("MidiDevices", "MidiOut", ""), std::string("(none)"));
        QCOMPARE(store.ReadString("Current", "Visible", ""), std::string("1"));
    }

    // A stored device that is listed but fails to open: one box per menu at start-up, input
    // first; after start-up the same failure goes to the status line.
    void startUpFailureBoxesThenStatusLine()
    {
        ScriptedService service(true, {"Synth In"}, {"Synth Out"});
        const midisvc::ScopedMidiService current(service);
        {
            TRegIniFile store("\\Software\\Harvik\\Tolmar's Trevlo");
            store.WriteString("MidiDevices", "MidiIn", "Synth In");
            store.WriteString("MidiDevices", "MidiOut", "Synth Out");
        }
        service.failInOpen = {1};
        service.failOutOpen = {1};
        QStringList log;
        auto form = Start(&log);
        QTRY_COMPARE_WITH_TIMEOUT(log.size(), 2, 20000);
        QCOMPARE(log, (QStringList{"box: Synth In could not be opened.",
                                   "box: Synth Out could not be opened."}));
        QCOMPARE(Checked(form->MidiIn1), QStringList{"none"});
        QCOMPARE(Checked(form->MidiOut1), QStringList{"none"});
        QTest::qWait(50);

        Entry(form->MidiIn1, "Synth In")->trigger();
        QCOMPARE(form->StatusLine(), QString("Synth In could not be opened."));
        QCOMPARE(log.size(), 2);
        form.reset();
    }

    void storedStateStartsTheWindow_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addRow("maximised") << "2";
        QTest::addRow("minimised") << "1";
    }

    // The window comes up in its stored normal placement, then takes the stored state as the
    // program starts; the stored devices are reopened either way.
    void storedStateStartsTheWindow()
    {
        QFETCH(QString, state);
        {
            TRegIniFile store("\\Software\\Harvik\\Tolmar's Trevlo");
            store.WriteString("Current", "Top", "140");
            store.WriteString("Current", "Left", "130");
            store.WriteString("Current", "Height", "330");
            store.WriteString("Current", "Width", "510");
            store.WriteString("Current", "State", state.toStdString());
            store.WriteString("MidiDevices", "MidiIn", "Loopback");
        }
        QStringList log;
        auto form = Start(&log);
        if (state == "2")
            QTRY_VERIFY(form->isMaximized());
        else
            QTRY_VERIFY(form->isMinimized());
        QCOMPARE(form->normalGeometry().size(), QSize(510, 330));
        QTRY_VERIFY_WITH_TIMEOUT(!form->MidiInMenu->IsDeviceClosed(), 20000);
        form->close();
        const TRegIniFile store("\\Software\\Harvik\\Tolmar's Trevlo");
        QCOMPARE(QString::fromStdString(store.ReadString("Current", "State", "")), state);
        QCOMPARE(store.ReadString("Current", "Width", ""), std::string("510"));
        QCOMPARE(store.ReadString("Current", "Height", ""), std::string("330"));
    }

    void storedDevicesOpenOncePerRun_data()
    {
        QTest::addColumn<QString>("style");
        QTest::addRow("normal") << "0";
        QTest::addRow("stay on top") << "3";
    }

    // Whatever the stored style, the window shows once as the program starts, and each stored
    // device is opened once: never opened, closed and opened again.
    void storedDevicesOpenOncePerRun()
    {
        QFETCH(QString, style);
        ScriptedService service(true, {}, {});
        const midisvc::ScopedMidiService current(service);
        {
            TRegIniFile store("\\Software\\Harvik\\Tolmar's Trevlo");
            store.WriteString("Current", "Style", style.toStdString());
            store.WriteString("MidiDevices", "MidiIn", "Loopback");
            store.WriteString("MidiDevices", "MidiOut", "Loopback");
        }
        QStringList log;
        auto form = Start(&log);
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QTRY_VERIFY_WITH_TIMEOUT(!form->MidiOutMenu->IsDeviceClosed(), 20000);
        QTest::qWait(300);
        QCOMPARE(form->windowFlags().testFlag(Qt::WindowStaysOnTopHint), style == "3");
        QCOMPARE(service.inOpened, 1);
        QCOMPARE(service.outOpened, 1);
        QCOMPARE(service.inClosed, 0);
        QCOMPARE(service.outClosed, 0);
        QCOMPARE(log, QStringList{});
        form.reset();
    }

    // "Visible" 0: the program runs without its main window, so nothing shows it and the
    // deferred restore of the devices never comes.
    void storedHiddenStartsWithoutTheWindow()
    {
        {
            TRegIniFile store("\\Software\\Harvik\\Tolmar's Trevlo");
            store.WriteString("Current", "Visible", "0");
            store.WriteString("MidiDevices", "MidiIn", "Loopback");
        }
        QStringList log;
        auto form = Start(&log);
        QTest::qWait(200);
        QVERIFY(!form->isVisible());
        QVERIFY(form->MidiInMenu->IsDeviceClosed());
    }

    // A placement value edited into another type: the window keeps its design placement, is
    // shown as the program starts, and the devices are restored as usual.
    void unreadablePlacementKeepsTheDesign()
    {
        {
            TRegIniFile store("\\Software\\Harvik\\Tolmar's Trevlo");
            store.WriteString("Current", "Left", "10");
            store.WriteString("MidiDevices", "MidiOut", "Loopback");
        }
        {
            QSettings file(SettingsFile(), QSettings::IniFormat);
            file.setValue("Current/Top", QStringList{"1", "2"});
        }
        QStringList log;
        auto form = Start(&log);
        QVERIFY(form->isVisible());
        QCOMPARE(form->pos(), QPoint(192, 108));
        QTRY_VERIFY_WITH_TIMEOUT(!form->MidiOutMenu->IsDeviceClosed(), 20000);
        QCOMPARE(log, QStringList{});
    }

    // Settings that cannot be written cost the save, not the close: the ports still close.
    void unwritableSettingsStillClose()
    {
        QStringList log;
        auto form = Start(&log);
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        Entry(form->MidiIn1, "Loopback")->trigger();
        QVERIFY(QFile::remove(SettingsFile()));
        QVERIFY(QDir().mkpath(SettingsFile()));
        form->close();
        QVERIFY(form->MidiInMenu->IsDeviceClosed());
        QCOMPARE(form->StatusLine(), QString("Closed Loopback succesfully."));
        QCOMPARE(log, QStringList{});
    }

    void missingStoredDeviceIsSkippedSilently()
    {
        {
            TRegIniFile store("\\Software\\Harvik\\Tolmar's Trevlo");
            store.WriteString("MidiDevices", "MidiIn", "Gone Away");
            store.WriteString("MidiDevices", "MidiOut", "loop back");
        }
        QStringList log;
        auto form = Start(&log);
        QTRY_VERIFY_WITH_TIMEOUT(!form->MidiOutMenu->IsDeviceClosed(), 20000);
        QVERIFY(form->MidiInMenu->IsDeviceClosed());
        QCOMPARE(Checked(form->MidiIn1), QStringList{"none"});
        QCOMPARE(log, QStringList{});
    }
};

QTEST_MAIN(TestDevicesWindow)
#include "tst_devices_window.moc"
