// Send (F4) in the real window, followed by the output port's done notices: progress while
// the dump is on its way, the outcome once its last byte has left (also when the last
// messages are short ones, which have no done notice), and Stop, whose outcome the notices
// still coming in for the dropped messages must not overwrite. On the Loopback; with
// TREVLO_TEST_JACK set (the JACK fixture) on a JACK server, into a receiver of our own.
#include "DriverRegistry.h"
#include "DriverService.h"
#include "FormWorkbench.h"
#include "General.h"
#include "Loopback.h"
#include "MidiOut.h"
#include "Midimenu.h"
#include "PacingStore.h"
#include "ProgramKey.h"
#include "RestoredForm.h"
#include "SendMonitor.h"
#include "Unit1.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/prctl.h>

namespace {

constexpr int WaitMs = 60000;
// DIN MIDI's speed: a dump of a few kB takes about a second, well past the first look.
constexpr std::uint32_t DinBytesPerSecond = 3125;
const QString Sent = QStringLiteral("Sys Ex was sent succesfully.");

bool OnJack()
{
    return qEnvironmentVariableIsSet("TREVLO_TEST_JACK");
}

// count SysEx messages of size bytes, their data counting up from seed.
QStringList SysExLines(int count, int size, int seed)
{
    QStringList lines;
    for (int m = 0; m < count; ++m) {
        QByteArray message(1, char(0xF0));
        for (int i = 0; i < size - 2; ++i)
            message += char((i + m + seed) & 0x7F);
        message += char(0xF7);
        lines << QString::fromLatin1(message.toHex(' ').toUpper());
    }
    return lines;
}

QStringList NoteLines(int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << QStringLiteral("%1 3C 40")
                     .arg(i % 2 == 0 ? QStringLiteral("90") : QStringLiteral("80"));
    return lines;
}

QByteArray LinesBytes(const QStringList& lines)
{
    return QByteArray::fromHex(lines.join(' ').toLatin1());
}

// jack_keep_receiver as a process of the test: keeps every event that reaches its port.
class TFarEnd
{
public:
    TFarEnd(const QString& client, const QString& file, qsizetype expected) : file_(file)
    {
        process_.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process_.start(QStringLiteral(TREVLO_KEEP_RECEIVER_PATH),
                       {client, file, QString::number(expected), QString::number(WaitMs)});
    }
    ~TFarEnd()
    {
        process_.kill();
        process_.waitForFinished(5000);
    }
    TFarEnd(const TFarEnd&) = delete;
    TFarEnd& operator=(const TFarEnd&) = delete;

    bool Ready()
    {
        return process_.waitForStarted(10000) && process_.waitForReadyRead(30000) &&
               process_.readLine().startsWith("ready");
    }
    // What it kept once it has ended (3 s after the last event), and its figures.
    QByteArray Kept(QByteArray& figures)
    {
        process_.waitForFinished(WaitMs);
        figures = process_.readAll().trimmed();
        QFile kept(file_);
        return kept.open(QIODevice::ReadOnly) ? kept.readAll() : QByteArray();
    }

private:
    QString file_;
    QProcess process_;
};

} // namespace

class TestSendNotices : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<TRestoredForm> form_;
    std::unique_ptr<TFarEnd> receiver_;
    int run_ = 0;

    QAction* OutputEntry(const QString& part) const
    {
        emit form_->MidiOut1->aboutToShow();
        for (QAction* entry : form_->MidiOut1->actions())
            if (!entry->isSeparator() && entry->property("trevloDeviceEntry").toBool() &&
                QString::fromStdString(TMidiMenuBase::Caption(entry)).contains(part))
                return entry;
        return nullptr;
    }

    // Midi Out on the Loopback, with Midi In there too when listen, or on a fresh receiver of
    // ours that expects expected bytes; paced at DIN speed through the stored pacing, as Send
    // reads it.
    bool OpenOutput(qsizetype expected, bool listen = true)
    {
        QString part = QString::fromLatin1(midisvc::LoopbackName);
        if (OnJack()) {
            part = QStringLiteral("keep-notices-%1").arg(++run_);
            // One byte more than will come: it stays until the window has told the outcome
            // (a receiver gone at once would be told as a device gone), then ends 3 s after
            // the last byte.
            receiver_ = std::make_unique<TFarEnd>(part, dir_.filePath(part + ".syx"), expected + 1);
            if (!receiver_->Ready())
                return false;
        } else if (listen) {
            emit form_->MidiIn1->aboutToShow();
            for (QAction* entry : form_->MidiIn1->actions())
                if (TMidiMenuBase::Caption(entry) == midisvc::LoopbackName)
                    entry->trigger();
            if (form_->MidiInMenu->Port()->IsClosed())
                return false;
        }
        QAction* entry = nullptr;
        if (!QTest::qWaitFor([&] { return (entry = OutputEntry(part)) != nullptr; }, WaitMs))
            return false;
        entry->trigger();
        TMidiOutput* port = form_->MidiOutMenu->Port();
        if (port->IsClosed())
            return false;
        WriteStoredPacing(ProgramSettingsKey(), port->DeviceName(), {0, DinBytesPerSecond});
        return true;
    }

    // What reached the far end of everything sent so far.
    QByteArray Arrived(qsizetype expected)
    {
        if (receiver_) {
            QByteArray figures;
            const QByteArray kept = receiver_->Kept(figures);
            qInfo("receiver: %s", figures.constData());
            return kept;
        }
        QByteArray got;
        (void)QTest::qWaitFor(
            [&] {
                got = QByteArray::fromHex(form_->SXInput->toPlainText().toLatin1());
                return got.size() >= expected;
            },
            WaitMs);
        return got;
    }

    // The dummy server runs without real-time scheduling: a period it skipped is told on the
    // status line, and the dump cannot be judged then.
    void SkipWhenPeriodsMissed()
    {
        if (form_->StatusLine().contains(QStringLiteral(" of the JACK server w")))
            QSKIP(qPrintable("periods were missed: " + form_->StatusLine()));
    }

    QLabel* ProgressText() const
    {
        return form_->findChild<QLabel*>(QStringLiteral("SendProgressText"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        qputenv("XDG_CONFIG_HOME", dir_.filePath("config").toUtf8());
        GeneralInitialization();
        Unit1Initialization();
        // As the program does: the platform's drivers beside the Loopback.
        midisvc::RegisterPlatformDrivers(midisvc::BuiltInDriverService(), "Trevlo");
    }
    void init()
    {
        form_ = std::make_unique<TRestoredForm>();
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        QTRY_VERIFY_WITH_TIMEOUT(form_->Restored, WaitMs);
    }
    void cleanup()
    {
        form_.reset();
        receiver_.reset();
    }

    void outcomeComesOnceTheLastByteHasLeft_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addRow("long messages") << SysExLines(12, 256, 0);
        QTest::addRow("short messages after the long ones")
            << SysExLines(8, 256, 1) + NoteLines(40);
        // No done notice at all: only the look for what no notice tells ends it.
        QTest::addRow("short messages only") << NoteLines(400);
    }
    void outcomeComesOnceTheLastByteHasLeft()
    {
        QFETCH(QStringList, lines);
        const QByteArray bytes = LinesBytes(lines);
        QVERIFY(OpenOutput(bytes.size()));
        form_->SXMemo->setPlainText(lines.join('\n'));

        QTest::keyClick(form_->SXMemo, Qt::Key_F4);
        QCOMPARE(form_->StatusLine(), QStringLiteral("Sending ..."));
        QVERIFY(form_->Workbench->Sends->Running());
        QVERIFY(form_->StopSending1->isEnabled());
        QLabel* progress = ProgressText();
        QVERIFY(progress);
        const QRegularExpression figures(QStringLiteral("^Sending [0-9,]+ of [0-9,]+ bytes"));
        QTRY_VERIFY_WITH_TIMEOUT(progress->isVisible() && !progress->text().isEmpty(), WaitMs);
        QVERIFY2(figures.match(progress->text()).hasMatch(), qPrintable(progress->text()));

        QTRY_VERIFY_WITH_TIMEOUT(!form_->Workbench->Sends->Running(), WaitMs);
        SkipWhenPeriodsMissed();
        QCOMPARE(form_->StatusLine(), Sent);
        QVERIFY(!progress->isVisible());
        QVERIFY(!form_->StopSending1->isEnabled());
        QVERIFY(form_->Workbench->Sends->LeftWhole());
        // "sent" was said of bytes that have left: all of them reach the far end.
        QCOMPARE(Arrived(bytes.size()).toHex(' '), bytes.toHex(' '));
    }

    // The done reports of what Stop dropped come in after it: the outcome stays Stop's, and
    // the next Send is followed to its own end.
    void stopOutcomeOutlastsTheLateNotices()
    {
        const QStringList lines = SysExLines(16, 256, 2);
        const QStringList after = SysExLines(2, 64, 3);
        // What arrives would have its own say on the status line.
        QVERIFY(OpenOutput(LinesBytes(lines).size(), false));
        form_->SXMemo->setPlainText(lines.join('\n'));

        QTest::keyClick(form_->SXMemo, Qt::Key_F4);
        QVERIFY(form_->Workbench->Sends->Running());
        QTRY_VERIFY_WITH_TIMEOUT(form_->Workbench->Sends->Percent() >= 20, WaitMs);
        form_->StopSending1->trigger();
        const QString stopped = form_->StatusLine();
        QVERIFY2(QRegularExpression(QStringLiteral("^Sending stopped after [0-9,]+ of 4,096 "
                                                   "bytes\\.$"))
                     .match(stopped)
                     .hasMatch(),
                 qPrintable(stopped));
        TMidiOutput* port = form_->MidiOutMenu->Port();
        QTRY_COMPARE_WITH_TIMEOUT(port->PendingLongCount(), std::size_t{0}, WaitMs);
        // Every notice posted so far has been handled.
        QTest::qWait(200);
        QCOMPARE(form_->StatusLine(), stopped);
        QVERIFY(!form_->Workbench->Sends->Running());

        form_->SXMemo->setPlainText(after.join('\n'));
        QTest::keyClick(form_->SXMemo, Qt::Key_F4);
        QTRY_VERIFY_WITH_TIMEOUT(!form_->Workbench->Sends->Running(), WaitMs);
        SkipWhenPeriodsMissed();
        QCOMPARE(form_->StatusLine(), Sent);
    }
};

QTEST_MAIN(TestSendNotices)
#include "tst_send_notices.moc"
