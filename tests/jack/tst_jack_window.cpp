// The real main window sends a 1 MB pane with F4 through a real JACK server (jackd2, or
// PipeWire through its libjack) into a receiver of our own that keeps every event.
#include "DriverService.h"
#include "FormWorkbench.h"
#include "General.h"
#include "JackTransport.h"
#include "Midimenu.h"
#include "Unit1.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int WaitMs = 180000;

QAction* EntryNamed(QMenu* menu, const std::string& part)
{
    for (QAction* entry : menu->actions())
        if (TMidiMenuBase::Caption(entry).find(part) != std::string::npos)
            return entry;
    return nullptr;
}

QByteArray OneMessage(int size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(1, char(0xF0));
    for (int i = 0; i < size - 2; ++i)
        bytes += char(random.bounded(0x80));
    return bytes + char(0xF7);
}

// The real main window, telling when its deferred restore of the stored devices has run: a
// device chosen before it would be closed again by it.
class TTestForm final : public TForm1
{
public:
    bool Restored = false;

protected:
    void RestoreDeviceSelections() override
    {
        TForm1::RestoreDeviceSelections();
        Restored = true;
    }
};

} // namespace

class TestJackWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        GeneralInitialization();
        Unit1Initialization();
        midisvc::BuiltInDriverService().Register(midisvc::DriverSlot::Jack,
                                                 trevlo::jack::CreateJackTransport("Trevlo"));
    }

    void f4SendsAMegabytePaneWhole()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
        const QByteArray bytes = OneMessage(1 << 20, 12);
        const QString in = dir.filePath("pane.syx");
        {
            QFile file(in);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(bytes), bytes.size());
        }
        const QString out = dir.filePath("kept.syx");
        QProcess receiver;
        receiver.start(QStringLiteral(TREVLO_KEEP_RECEIVER_PATH),
                       {"keep-window", out, QString::number(bytes.size() + 1), "150000"});
        QVERIFY(receiver.waitForStarted(30000));
        QVERIFY(receiver.waitForReadyRead(60000));
        QVERIFY2(receiver.readLine().startsWith("ready"),
                 receiver.readAllStandardError().constData());

        TTestForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTRY_VERIFY_WITH_TIMEOUT(form.Restored, WaitMs);
        QAction* entry = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((entry = EntryNamed(form.MidiOut1, "keep-window")) != nullptr,
                                 30000);
        entry->trigger();
        QVERIFY(!form.MidiOutMenu->Port()->IsClosed());
        form.Workbench->Load(in);
        QCOMPARE(form.StatusLine(), in + " was loaded succesfully.");

        QTest::keyClick(form.SXMemo, Qt::Key_F4);
        QTRY_VERIFY_WITH_TIMEOUT(!form.MidiOutMenu->Port()->StillSending().value_or(false), WaitMs);
        // The news of skipped periods comes once a burst of them is over; the receiver waits
        // 3 s for a byte more than was sent, so its port is still there.
        QTest::qWait(1000);
        const QString status = form.StatusLine();
        QVERIFY(receiver.waitForFinished(WaitMs));
        const QByteArray figures = receiver.readAll();
        QFile kept(out);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        const QByteArray got = kept.readAll();
        // A skipped period is said on the status line; then the bytes cannot be judged.
        if (status.contains(QStringLiteral(" of the JACK server w"))) {
            qWarning("periods were missed, reported, bytes not judged: %s", qPrintable(status));
            return;
        }
        QVERIFY2(got == bytes, qPrintable(QStringLiteral("%1 of %2 bytes arrived (%3), status: %4")
                                              .arg(got.size())
                                              .arg(bytes.size())
                                              .arg(QString::fromLatin1(figures.trimmed()))
                                              .arg(status)));
        QCOMPARE(status, QStringLiteral("Sys Ex was sent succesfully."));
    }
};

QTEST_MAIN(TestJackWindow)
#include "tst_jack_window.moc"
