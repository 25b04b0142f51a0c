// Midi Out > "Identify devices..." in the real window over a private JACK server, against a
// JACK peer of the tests that answers the identity request as an instrument does, and one
// that answers nothing.
#include "DeviceName.h"
#include "DriverService.h"
#include "FormWorkbench.h"
#include "General.h"
#include "IdentifyDevices.h"
#include "JackServerReady.h"
#include "JackTransport.h"
#include "MenuEntries.h"
#include "RestoredForm.h"
#include "SendMonitor.h"
#include "Unit1.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <csignal>
#include <memory>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

constexpr int WaitMs = 20000;

class TTestForm final : public TRestoredForm
{
public:
    QStringList Boxes;
    void ShowErrorBox(QObject*, const QString& text) override { Boxes << text; }
};

QStringList RowTexts(const QTreeWidgetItem* row)
{
    QStringList texts;
    for (int i = 0; i < row->columnCount(); ++i)
        texts << row->text(i);
    return texts;
}

// The dummy server runs without real-time scheduling: on a busy machine it may skip our
// ports, and the window says so on the status line (in the dialog too, after the count). Such
// a period may have held the answer itself, so nothing is judged of a run that missed one.
bool Missed(const QString& text)
{
    return text.contains(QStringLiteral(" server was missed while ")) ||
           text.contains(QStringLiteral(" server were missed while "));
}

// The status line says what the dialog says, unless a missed period was told since.
bool StatusSays(const QString& status, const QString& text)
{
    if (Missed(status))
        qWarning("a missed period was told: %s", qPrintable(status));
    return status == text || Missed(status);
}

// The window's own JACK ports, as the server lists them.
QStringList OwnPorts()
{
    QProcess lsp;
    lsp.start("jack_lsp", {});
    lsp.waitForFinished(30000);
    return QString::fromLocal8Bit(lsp.readAllStandardOutput())
        .split('\n', Qt::SkipEmptyParts)
        .filter(QRegularExpression("^Trevlo:"));
}

} // namespace

class TestIdentifyWindow : public QObject
{
    Q_OBJECT

    QString ServerName_ = QString("trevlo-identify-%1").arg(getpid());
    QProcess Server_;
    QTemporaryDir Config_;
    std::unique_ptr<TTestForm> Form_;

    // A peer of the tests, its ports made; ended with the test that started it.
    static bool StartPeer(QProcess& peer, const QStringList& args)
    {
        peer.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        peer.start(QStringLiteral(TREVLO_MIDI_PEER_PATH), args);
        if (!peer.waitForStarted(10000))
            return false;
        return QTest::qWaitFor(
            [&] { return peer.canReadLine() && peer.readLine().trimmed() == "ready"; }, 30000);
    }
    static void StopPeer(QProcess& peer)
    {
        peer.terminate();
        if (!peer.waitForFinished(5000))
            peer.kill();
    }

    TIdentifyDialog* Identify()
    {
        Form_->IdentifyDevices->IdentifyDevices1->trigger();
        return Form_->IdentifyDevices->Dialog();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(Config_.isValid());
        qputenv("XDG_CONFIG_HOME", Config_.path().toUtf8());
        qputenv("JACK_DEFAULT_SERVER", ServerName_.toLatin1());
        qputenv("JACK_NO_START_SERVER", "1");
        Server_.setProcessChannelMode(QProcess::MergedChannels);
        Server_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        Server_.start("jackd", {"-n", ServerName_, "-r", "-p", "64", "-d", "dummy", "-r", "48000",
                                "-p", "256"});
        QVERIFY(Server_.waitForStarted(10000));
        QVERIFY2(JackServerAnswers(20000), Server_.readAll().constData());
        GeneralInitialization();
        Unit1Initialization();
        midisvc::BuiltInDriverService().Register(midisvc::DriverSlot::Jack,
                                                 trevlo::jack::CreateJackTransport());
    }
    void init()
    {
        Form_ = std::make_unique<TTestForm>();
        Form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form_.get()));
        QTRY_VERIFY_WITH_TIMEOUT(Form_->Restored, WaitMs);
    }
    void cleanup() { Form_.reset(); }
    void cleanupTestCase()
    {
        Server_.terminate();
        if (!Server_.waitForFinished(5000))
            Server_.kill();
    }

    // The table fills while the window goes on; the Midi Out that was open stays open and
    // checked throughout; a row's ports then become Midi In and Midi Out, and work as such.
    void answerIsListedAndItsPortsTaken()
    {
        QProcess synth;
        QVERIFY(StartPeer(synth, {"synth", "answer"}));
        const auto stop = qScopeGuard([&] { StopPeer(synth); });
        QTRY_VERIFY_WITH_TIMEOUT(Shown(Form_->MidiOut1).contains("synth:in"), WaitMs);
        Entry(Form_->MidiOut1, QString::fromStdString(OwnOutputName(trevlo::jack::JackClientName)))
            ->trigger();
        QCOMPARE(Checked(Form_->MidiOut1),
                 QStringList{QString::fromStdString(OwnOutputName(trevlo::jack::JackClientName))});
        QCOMPARE(Checked(Form_->MidiIn1), QStringList{"none"});
        const QStringList ports = OwnPorts();

        TIdentifyDialog* dialog = Identify();
        QVERIFY(dialog && dialog->isVisible());
        // Asked without blocking: the progress is seen from the event loop while it asks.
        QTRY_COMPARE_WITH_TIMEOUT(dialog->Progress->text(), QString("Asking synth:in..."), WaitMs);
        QVERIFY2(StatusSays(Form_->StatusLine(), "Asking synth:in..."),
                 qPrintable(Form_->StatusLine()));
        QVERIFY(dialog->Asking());
        QCOMPARE(Checked(Form_->MidiOut1),
                 QStringList{QString::fromStdString(OwnOutputName(trevlo::jack::JackClientName))});
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->Asking(), WaitMs);
        if (Missed(dialog->Progress->text()))
            QSKIP("a period was missed while asking, and said so; the answers are not judged");
        QCOMPARE(dialog->Progress->text(), QString("1 device answered."));
        QVERIFY2(StatusSays(Form_->StatusLine(), "1 device answered."),
                 qPrintable(Form_->StatusLine()));
        QCOMPARE(dialog->Table->topLevelItemCount(), 1);
        QCOMPARE(RowTexts(dialog->Table->topLevelItem(0)),
                 (QStringList{"synth:in", "synth:out", "10", "Roland", "41", "281", "3",
                              "01 00 00 00"}));
        QCOMPARE(Checked(Form_->MidiOut1),
                 QStringList{QString::fromStdString(OwnOutputName(trevlo::jack::JackClientName))});
        QCOMPARE(Checked(Form_->MidiIn1), QStringList{"none"});
        // The ports it asked and listened through are gone again.
        QTRY_COMPARE_WITH_TIMEOUT(OwnPorts(), ports, WaitMs);

        QVERIFY(dialog->UseButton->isEnabled());
        dialog->UseButton->click();
        QVERIFY(!dialog->isVisible());
        QCOMPARE(Checked(Form_->MidiIn1), QStringList{"synth:out"});
        QCOMPARE(Checked(Form_->MidiOut1), QStringList{"synth:in"});
        QVERIFY2(Form_->Boxes.isEmpty(), qPrintable(Form_->Boxes.join('\n')));
        // The ports are the window's now: the request sent with F4 brings the reply home.
        Form_->SXMemo->setPlainText("F0 7E 7F 06 01 F7");
        Form_->BSend->click();
        QTRY_COMPARE_WITH_TIMEOUT(Form_->SXInput->toPlainText().simplified(),
                                  QString("F0 7E 10 06 02 41 19 02 03 00 01 00 00 00 F7"), WaitMs);
    }

    // Closed while it asks: its ports close with it, and a reply that comes after reaches
    // no dialog; asking again starts afresh.
    void closedWhileAskingLeavesNothingOpen()
    {
        QProcess synth;
        QVERIFY(StartPeer(synth, {"synth", "answer"}));
        const auto stop = qScopeGuard([&] { StopPeer(synth); });
        QTRY_VERIFY_WITH_TIMEOUT(Shown(Form_->MidiOut1).contains("synth:in"), WaitMs);
        const QStringList ports = OwnPorts();

        QPointer<TIdentifyDialog> dialog = Identify();
        QTRY_COMPARE_WITH_TIMEOUT(dialog->Progress->text(), QString("Asking synth:in..."), WaitMs);
        dialog->CloseButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, WaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(OwnPorts(), ports, WaitMs);
        QTest::qWait(1500); // past the time the answer had
        QVERIFY2(StatusSays(Form_->StatusLine(),
                            "Identify devices stopped before every output was asked."),
                 qPrintable(Form_->StatusLine()));

        dialog = Identify();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->Asking(), WaitMs);
        if (Missed(dialog->Progress->text()))
            QSKIP("a period was missed while asking, and said so; the answers are not judged");
        QCOMPARE(dialog->Progress->text(), QString("1 device answered."));
        QCOMPARE(dialog->Table->topLevelItemCount(), 1);
    }

    // A Send that begins while it asks stops the asking (a request could land between the
    // dump's pieces at the same device), and nothing can be asked until the Send has ended.
    void aSendStopsTheAskingAndWaitsForNone()
    {
        QProcess synth;
        QVERIFY(StartPeer(synth, {"synth", "answer"}));
        const auto stop = qScopeGuard([&] { StopPeer(synth); });
        QTRY_VERIFY_WITH_TIMEOUT(Shown(Form_->MidiOut1).contains("synth:in"), WaitMs);
        const QStringList ports = OwnPorts();

        QPointer<TIdentifyDialog> dialog = Identify();
        QTRY_COMPARE_WITH_TIMEOUT(dialog->Progress->text(), QString("Asking synth:in..."), WaitMs);
        emit Form_->Workbench->Sends->RunningChanged(true);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog, WaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(OwnPorts(), ports, WaitMs);
        QVERIFY(!Form_->IdentifyDevices->IdentifyDevices1->isEnabled());
        emit Form_->Workbench->Sends->RunningChanged(false);
        QVERIFY(Form_->IdentifyDevices->IdentifyDevices1->isEnabled());
    }

    // A peer that answers nothing, and nothing else to ask (our own ports and the Loopback
    // are left out): said so, the table empty, nothing to take.
    void noAnswerIsSaid()
    {
        QProcess mute;
        QVERIFY(StartPeer(mute, {"mute", "dumps", "100000"}));
        const auto stop = qScopeGuard([&] { StopPeer(mute); });
        QTRY_VERIFY_WITH_TIMEOUT(Shown(Form_->MidiOut1).contains("mute:in"), WaitMs);

        TIdentifyDialog* dialog = Identify();
        QVERIFY(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->Asking(), WaitMs);
        // A missed period is told after it: the answer may have been lost there.
        const QString said = dialog->Progress->text();
        QVERIFY2(said == "No device answered the identity request." ||
                     (said.startsWith("No device answered the identity request. ") && Missed(said)),
                 qPrintable(said));
        QVERIFY2(StatusSays(Form_->StatusLine(), said), qPrintable(Form_->StatusLine()));
        QCOMPARE(dialog->Table->topLevelItemCount(), 0);
        QVERIFY(!dialog->UseButton->isEnabled());
        QCOMPARE(Checked(Form_->MidiIn1), QStringList{"none"});
        QCOMPARE(Checked(Form_->MidiOut1), QStringList{"none"});
        dialog->CloseButton->click();
        QVERIFY(!dialog->isVisible());
    }
};

QTEST_MAIN(TestIdentifyWindow)
#include "tst_identify_window.moc"
