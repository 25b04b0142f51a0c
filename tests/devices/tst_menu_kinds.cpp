// The two kinds of device menu over the real Loopback: what each kind does beyond the other
// (an input is started once open and hands arrivals to its handler, an output hands its done
// long messages to it), through the handler installed by the base's untyped interface.
#include "Loopback.h"
#include "MidiIn.h"
#include "MidiOut.h"
#include "Midimenu.h"

#include <QAction>
#include <QMainWindow>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestMenuKinds : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> config_;
    std::unique_ptr<QMainWindow> window_;

    static QAction* LoopbackEntry(QMenu* menu)
    {
        emit menu->aboutToShow();
        for (QAction* entry : menu->actions())
            if (TMidiMenuBase::Caption(entry) == midisvc::LoopbackName)
                return entry;
        return nullptr;
    }

private slots:
    void init()
    {
        config_ = std::make_unique<QTemporaryDir>();
        QVERIFY(config_->isValid());
        qputenv("XDG_CONFIG_HOME", config_->path().toUtf8());
        window_ = std::make_unique<QMainWindow>();
    }
    void cleanup() { window_.reset(); }

    void eachKindReportsItsOwnTraffic_data()
    {
        QTest::addColumn<bool>("input");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("mapper");
        QTest::addRow("input") << true << "MidiIn" << false;
        QTest::addRow("output") << false << "MidiOut" << true;
    }
    void eachKindReportsItsOwnTraffic()
    {
        QFETCH(bool, input);
        QFETCH(QString, setting);
        QFETCH(bool, mapper);
        QMenu* base = window_->menuBar()->addMenu(QStringLiteral("Midi"));
        TMidiMenuBase* menu = input ? static_cast<TMidiMenuBase*>(new TMidiInMenu(window_.get()))
                                    : new TMidiOutMenu(window_.get());
        menu->SetBaseMenu(base);
        QCOMPARE(QString::fromStdString(menu->SettingName()), setting);
        emit base->aboutToShow();
        bool listsMapper = false;
        for (const QAction* entry : base->actions())
            listsMapper |= TMidiMenuBase::Caption(entry) == "Midi-Mapper";
        QCOMPARE(listsMapper, mapper);

        void* port = input ? static_cast<void*>(static_cast<TMidiInMenu*>(menu)->Port())
                           : static_cast<TMidiOutMenu*>(menu)->Port();
        int reports = 0;
        void* sender = nullptr;
        menu->SetEventHandler([&](void* Sender) {
            ++reports;
            sender = Sender;
        });
        QAction* loopback = LoopbackEntry(base);
        QVERIFY(loopback);
        loopback->trigger();
        QVERIFY(!menu->IsDeviceClosed());

        const std::uint8_t dump[] = {0xF0, 0x7D, 0x01, 0x02, 0xF7};
        // The input's traffic comes from an output of the test's own on the Loopback.
        TMidiOutput other;
        TMidiOutput* sending = input ? &other : static_cast<TMidiOutMenu*>(menu)->Port();
        if (input) {
            other.SetDeviceID(0);
            QVERIFY(other.Open());
        }
        sending->SendLong(dump, sizeof dump);
        QTRY_VERIFY(reports > 0);
        QCOMPARE(sender, port);

        // Closed, the kind hears nothing more of the Loopback.
        menu->CloseSelected();
        QVERIFY(menu->IsDeviceClosed());
        if (input) {
            const int before = reports;
            other.SendLong(dump, sizeof dump);
            QTRY_COMPARE(other.PendingLongCount(), std::size_t{0});
            QCOMPARE(reports, before);
        }
    }
};

QTEST_MAIN(TestMenuKinds)
#include "tst_menu_kinds.moc"
