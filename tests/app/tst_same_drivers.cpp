// The window and trevlo-cli register their drivers from one list: on the same JACK server,
// with a peer of the tests offering ports, the window's Midi In and Midi Out list exactly the
// devices, numbers and names that `trevlo-cli list` prints (each program's own ports aside).
#include "DriverRegistry.h"
#include "DriverService.h"
#include "General.h"
#include "Midimenu.h"
#include "RestoredForm.h"
#include "Unit1.h"

#include <QAction>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/prctl.h>

namespace {

// Milliseconds. It bounds one run of the command line program and also the retry loop that starts
// that program again in each round.
constexpr int WaitMs = 30000;

// "in 0 Loopback", "out -1 Midi-Mapper", ... without the ports of either program.
bool Own(const QString& name)
{
    // The match is case-sensitive, so "Trevlo" does not cover "trevlo-cli" and both are looked
    // for.
    return name.contains(QStringLiteral("Trevlo")) || name.contains(QStringLiteral("trevlo-cli"));
}

// Builds rows in the same form as CliDevices, inputs before outputs, so that the two lists can be
// compared with ==, order included.
QStringList WindowDevices(TForm1& form)
{
    QStringList rows;
    const std::pair<const char*, QMenu*> menus[] = {{"in", form.MidiIn1}, {"out", form.MidiOut1}};
    for (const auto& [kind, menu] : menus) {
        // Nobody opens the menu here, so the signal that opening it would send is emitted by hand
        // before its actions are read.
        emit menu->aboutToShow();
        for (const QAction* entry : menu->actions()) {
            const QString name = QString::fromStdString(TMidiMenuBase::Caption(entry));
            if (entry->property("trevloDeviceEntry").toBool() && !Own(name))
                rows << QStringLiteral("%1 %2 %3")
                            .arg(QLatin1String(kind))
                            .arg(TMidiMenuBase::Tag(entry))
                            .arg(name);
        }
    }
    return rows;
}

// A run that times out or exits with a nonzero code gives an empty list, with the program's stderr
// in error.
QStringList CliDevices(QString& error)
{
    QProcess cli;
    cli.start(QStringLiteral(TREVLO_CLI_PATH), {QStringLiteral("list")});
    if (!cli.waitForFinished(WaitMs) || cli.exitCode() != 0) {
        error = QString::fromLocal8Bit(cli.readAllStandardError());
        return {};
    }
    QStringList rows;
    // Columns may be padded with several spaces: "out  -1  Midi-Mapper" becomes "out -1
    // Midi-Mapper". Lines of another shape are skipped.
    const QRegularExpression row(QStringLiteral("^(in|out) +(-?[0-9]+) +(.*)$"));
    for (const QString& line :
         QString::fromLocal8Bit(cli.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = row.match(line);
        if (m.hasMatch() && !Own(m.captured(3)))
            rows << QStringLiteral("%1 %2 %3").arg(m.captured(1), m.captured(2), m.captured(3));
    }
    return rows;
}

} // namespace

class TestSameDrivers : public QObject
{
    Q_OBJECT

    QTemporaryDir config_;
    // Started only when TREVLO_TEST_JACK is set.
    QProcess peer_;

private slots:
    void initTestCase()
    {
        QVERIFY(config_.isValid());
        // Set before the initializations, and inherited by the child processes, so the window and
        // the command line program look for settings in the same temporary directory.
        qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
        GeneralInitialization();
        Unit1Initialization();
        midisvc::RegisterPlatformDrivers(midisvc::BuiltInDriverService(), "Trevlo");
        if (qEnvironmentVariableIsSet("TREVLO_TEST_JACK")) {
            // Runs in the child before the peer's program starts: the kernel then kills the peer
            // if the test dies without reaching cleanupTestCase.
            peer_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
            peer_.start(QStringLiteral(TREVLO_MIDI_PEER_PATH), {"same-drivers-peer", "answer"});
            QVERIFY(peer_.waitForStarted(10000));
            QVERIFY(QTest::qWaitFor(
                [&] { return peer_.canReadLine() && peer_.readLine().trimmed() == "ready"; },
                WaitMs));
        }
    }
    void cleanupTestCase()
    {
        peer_.terminate();
        if (!peer_.waitForFinished(5000))
            peer_.kill();
    }

    void windowAndCommandLineListTheSameDevices()
    {
        TRestoredForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QString error;
        QStringList window;
        QStringList cli;
        // The peer's ports may reach the JACK graph a moment after it says it is ready.
        const bool same = QTest::qWaitFor(
            [&] {
                window = WindowDevices(form);
                cli = CliDevices(error);
                // Two empty lists would be equal too, so an empty one counts as not ready. With
                // JACK, two rows must also name the peer.
                return !cli.isEmpty() && window == cli &&
                       (!qEnvironmentVariableIsSet("TREVLO_TEST_JACK") ||
                        window.filter(QStringLiteral("same-drivers-peer")).size() == 2);
            },
            WaitMs);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(same, qPrintable(QStringLiteral("window:\n  %1\ntrevlo-cli list:\n  %2")
                                      .arg(window.join(QStringLiteral("\n  ")),
                                           cli.join(QStringLiteral("\n  ")))));
        // Equality would still hold if both programs had lost this entry.
        QVERIFY(window.contains(QStringLiteral("out -1 Midi-Mapper")));
    }
};

QTEST_MAIN(TestSameDrivers)
#include "tst_same_drivers.moc"
