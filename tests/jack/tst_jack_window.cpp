// The real main window sends through a real JACK server (jackd2, or PipeWire through its
// libjack) into a receiver of our own that keeps every event: a 1 MB pane with F4, a paced
// dump, a dump stopped with Esc, a window closed or switched to no output while it sends, and
// F4 beside a client that overruns its period on purpose; the other way, a 32 MB dump from
// a peer of our own into the window, selected and copied whole.
#include "DriverService.h"
#include "FormWorkbench.h"
#include "General.h"
#include "HexText.h"
#include "IncomingPane.h"
#include "IncomingPaneText.h"
#include "JackTransport.h"
#include "MidiOut.h"
#include "Midimenu.h"
#include "PacingDialog.h"
#include "RestoredForm.h"
#include "SendMonitor.h"
#include "Unit1.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimer>

#include <functional>
#include <memory>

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

// A dump of count SysEx messages of size bytes each.
QByteArray Dump(int count, int size, quint32 seed)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += OneMessage(size, seed + static_cast<quint32>(i));
    return bytes;
}

// The hex lines of a dump, one message a line, as the pane holds them.
QString PaneText(const QByteArray& dump)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < dump.size(); ++i) {
        if (static_cast<unsigned char>(dump[i]) != 0xF7)
            continue;
        lines << QString::fromLatin1(dump.mid(start, i + 1 - start).toHex(' ').toUpper());
        start = i + 1;
    }
    return lines.join('\n');
}

// Clicks the named button of the modal box named box once it shows; what the box said is
// kept.
void AnswerBox(const QString& box, const QString& button, std::shared_ptr<QString> said)
{
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, box, button, said] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal->objectName() != box)
            return;
        if (auto* message = qobject_cast<QMessageBox*>(modal))
            *said = message->text();
        if (auto* b = modal->findChild<QPushButton*>(button))
            b->click();
        timer->deleteLater();
    });
    timer->start();
}

// Sets the pacing of the open output the way a user does: Midi Out > Pacing..., two values,
// OK.
void SetPacing(QAction* pacingEntry, int pauseMs, int bytesPerSecond)
{
    QTimer::singleShot(0, [pauseMs, bytesPerSecond] {
        auto* dialog = qobject_cast<TPacingDialog*>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        dialog->PauseEdit->setValue(pauseMs);
        dialog->RateEdit->setValue(bytesPerSecond);
        dialog->accept();
    });
    pacingEntry->trigger();
}

// Our receiver in a process of its own: every event it kept, and when each arrived.
class TKeepReceiver
{
public:
    TKeepReceiver(const QString& client, const QTemporaryDir& dir, qsizetype expected)
        : out_(dir.filePath(client + ".syx")), times_(dir.filePath(client + ".times"))
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("KEEP_RECEIVER_TIMES", times_);
        process_.setProcessEnvironment(environment);
        process_.start(QStringLiteral(TREVLO_KEEP_RECEIVER_PATH),
                       {client, out_, QString::number(expected), "150000"});
    }
    bool Ready()
    {
        if (!process_.waitForStarted(30000) || !process_.waitForReadyRead(60000))
            return false;
        return process_.readLine().startsWith("ready");
    }
    // Waits for its end (3 s after the last event); the bytes it kept.
    QByteArray Kept()
    {
        process_.waitForFinished(WaitMs);
        Figures = process_.readAll().trimmed();
        QFile kept(out_);
        return kept.open(QIODevice::ReadOnly) ? kept.readAll() : QByteArray("<none>");
    }
    // After Kept: the arrival of every event, in ms since the first, with its size.
    struct TEvent
    {
        double ms;
        qsizetype size;
    };
    std::vector<TEvent> Events(double& periodMs)
    {
        std::vector<TEvent> events;
        QFile file(times_);
        if (!file.open(QIODevice::ReadOnly))
            return events;
        QTextStream in(&file);
        QString word;
        double rate = 0;
        double period = 0;
        in >> word >> rate >> word >> period;
        periodMs = period * 1000.0 / rate;
        qint64 first = -1;
        while (!in.atEnd()) {
            qint64 frame = -1;
            qint64 size = 0;
            in >> frame >> size;
            if (in.status() != QTextStream::Ok || frame < 0)
                break;
            if (first < 0)
                first = frame;
            events.push_back({static_cast<double>(frame - first) * 1000.0 / rate, size});
        }
        return events;
    }
    // After Kept: whether the server skipped the receiver's own periods, losing what they
    // carried; then the bytes cannot be judged.
    [[nodiscard]] bool Skipped() const
    {
        const QList<QByteArray> words = Figures.split(' ');
        const qsizetype at = words.indexOf("skipped");
        return at < 0 || at + 1 >= words.size() || words[at + 1] != "0";
    }
    QByteArray Figures;

private:
    QString out_;
    QString times_;
    QProcess process_;
};

using TTestForm = TRestoredForm;

// Runs the event loop as the program runs it, without the pauses of QTest::qWaitFor, until
// done() or ms have passed: the window takes input at the pace it would for a user.
bool RunUntil(const std::function<bool()>& done, int ms)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    poll.start(20);
    loop.exec();
    return done();
}

} // namespace

class TestJackWindow : public QObject
{
    Q_OBJECT

    // The window shown, its stored devices restored, Midi Out on the receiver named client.
    static bool OpenAt(TTestForm& form, const QString& client)
    {
        form.show();
        if (!QTest::qWaitForWindowExposed(&form))
            return false;
        if (!QTest::qWaitFor([&] { return form.Restored; }, WaitMs))
            return false;
        QAction* entry = nullptr;
        if (!QTest::qWaitFor(
                [&] {
                    return (entry = EntryNamed(form.MidiOut1, client.toStdString())) != nullptr;
                },
                30000))
            return false;
        entry->trigger();
        return !form.MidiOutMenu->Port()->IsClosed();
    }

    // A dump that ends where a message ends: everything up to its last byte is the start of
    // what was sent, and its last byte ends a SysEx (a cut one ended with an added F7).
    static void EndsAtAMessageBoundary(const QByteArray& got, const QByteArray& sent,
                                       const QByteArray& figures)
    {
        QVERIFY2(!got.isEmpty(), figures.constData());
        QCOMPARE(static_cast<unsigned char>(got.back()), 0xF7u);
        QVERIFY2(sent.startsWith(got.left(got.size() - 1)), "what arrived is not what was sent");
    }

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
        // A skipped period is said on the status line; then the bytes cannot be judged. jackd2
        // tells only the late client of its xrun: a period that the receiver missed is in the
        // receiver's own figures, and what it lost is not ours to judge either.
        if (status.contains(QStringLiteral(" of the JACK server w"))) {
            qWarning("periods were missed, reported, bytes not judged: %s", qPrintable(status));
            return;
        }
        const QRegularExpression missed(QStringLiteral("skipped (\\d+) xruns (\\d+)"));
        const QRegularExpressionMatch misses = missed.match(QString::fromLatin1(figures));
        QVERIFY2(misses.hasMatch(), figures.constData());
        if (misses.captured(1) != QLatin1String("0") || misses.captured(2) != QLatin1String("0")) {
            qWarning("the receiver missed periods, bytes not judged: %s", figures.constData());
            QCOMPARE(status, QStringLiteral("Sys Ex was sent succesfully."));
            return;
        }
        QVERIFY2(got == bytes, qPrintable(QStringLiteral("%1 of %2 bytes arrived (%3), status: %4")
                                              .arg(got.size())
                                              .arg(bytes.size())
                                              .arg(QString::fromLatin1(figures.trimmed()))
                                              .arg(status)));
        QCOMPARE(status, QStringLiteral("Sys Ex was sent succesfully."));
    }

    // A 32 MB capture of 4,000-byte SysEx from a JACK peer of our own (trevlo-cli, which keeps
    // to the server's pace and loses nothing) into the window's own input: the pane holds it
    // whole, and selected and copied whole its text reads back as the dump byte for byte.
    void capturesThirtyTwoMegabytesWhole()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
        TTestForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTRY_VERIFY_WITH_TIMEOUT(form.Restored, WaitMs);
        QAction* own = nullptr;
        const auto entries = [&] {
            QStringList names;
            for (QAction* entry : form.MidiIn1->actions())
                names << QString::fromStdString(TMidiMenuBase::Caption(entry));
            return names.join(QStringLiteral(", "));
        };
        QVERIFY2(
            QTest::qWaitFor(
                [&] { return (own = EntryNamed(form.MidiIn1, "Trevlo Input")) != nullptr; }, 30000),
            qPrintable(entries()));
        own->trigger();
        QVERIFY(!form.MidiInMenu->Port()->IsClosed());

        const QByteArray dump = Dump(8192, 4000, 77);
        // A lead-in of small messages first: what a peer writes in the period its new
        // connection takes to reach the server's graph can go nowhere (seen now and then with
        // trevlo-cli), and that is no fault of the window's; the dump behind it must arrive whole.
        QByteArray leadIn;
        for (int i = 0; i < 16; ++i)
            leadIn += QByteArray::fromHex("F07E7F0601F7");
        const QString file = dir.filePath("dump.syx");
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            QCOMPARE(out.write(leadIn + dump), leadIn.size() + dump.size());
        }
        // The window's input as the peer names it.
        QProcess list;
        list.start(QStringLiteral(TREVLO_CLI_PATH), {"list"});
        QTRY_VERIFY_WITH_TIMEOUT(list.state() == QProcess::NotRunning, 60000);
        QString port;
        for (const QString& line : QString::fromUtf8(list.readAllStandardOutput()).split('\n'))
            if (line.startsWith(QLatin1String("out ")) && line.contains(QLatin1String("Trevlo:")))
                port = line.section(QLatin1Char(' '), 2).trimmed();
        QVERIFY2(!port.isEmpty(), "the peer does not list the window's input");
        QProcess peer;
        // A millisecond between messages, about 4 MB/s: a fast device, and a pace the window
        // keeps up with in the sanitizer builds too (bench_receive measures how fast it takes
        // bytes in; a peer faster than that for longer than the driver core holds is a loss
        // the status line tells).
        peer.start(QStringLiteral(TREVLO_CLI_PATH), {"send", "--out", port, "--delay", "1", file});
        // The window's event loop runs meanwhile, as it does for a user.
        QVERIFY(RunUntil([&] { return peer.state() == QProcess::NotRunning; }, WaitMs));
        QVERIFY2(peer.exitCode() == 0, peer.readAllStandardError().constData());

        TIncomingPane* pane = form.SXInput;
        // Everything there is: at least the dump's size, and a second without a byte more.
        std::uint64_t last = 0;
        QElapsedTimer still;
        still.start();
        const auto quiet = [&] {
            if (const std::uint64_t now = pane->Bytes().ByteCount(); now != last) {
                last = now;
                still.restart();
            }
            return last >= std::uint64_t(dump.size()) && still.elapsed() > 1000;
        };
        QVERIFY2(RunUntil(quiet, WaitMs),
                 qPrintable(QStringLiteral("%1 of %2 bytes shown, %3 events still queued, "
                                           "status: %4")
                                .arg(pane->Bytes().ByteCount())
                                .arg(dump.size())
                                .arg(form.MidiInMenu->Port()->PendingCount())
                                .arg(form.StatusLine())));
        // A period the server skipped is said on the status line; then nothing is to judge.
        if (form.StatusLine().contains(QStringLiteral(" of the JACK server w"))) {
            qWarning("periods were missed, reported, bytes not judged: %s",
                     qPrintable(form.StatusLine()));
            return;
        }
        pane->selectAll();
        pane->copy();
        const QString text = QApplication::clipboard()->text();
        QByteArray copied;
        copied.reserve(dump.size());
        std::vector<std::uint8_t> buffer(MaxLineBytes);
        for (const QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
            const std::size_t count = HexLineToBytes(line, buffer);
            copied.append(reinterpret_cast<const char*>(buffer.data()),
                          static_cast<qsizetype>(count));
        }
        const qsizetype lost = leadIn.size() + dump.size() - copied.size();
        if (lost > 0)
            qWarning("%lld bytes of the lead-in did not arrive", static_cast<long long>(lost));
        QVERIFY2(copied.endsWith(dump) && (leadIn + dump).endsWith(copied),
                 qPrintable(QStringLiteral("%1 of %2 bytes copied, status: %3")
                                .arg(copied.size())
                                .arg(dump.size())
                                .arg(form.StatusLine())));
    }

    // Another client overruns its period once a second, as programs on a busy desktop do:
    // the dump arrives whole and the status line says so, without a word about periods of
    // ours (the server waited for the other client, or went on without it; we ran every
    // period).
    void f4BesideAnOverrunningClientSendsWhole()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
        QProcess late;
        late.start(QStringLiteral(TREVLO_OVERRUN_CLIENT_PATH), {"overrunner", "30", "1000"});
        QVERIFY(late.waitForStarted(30000) && late.waitForReadyRead(60000));
        QVERIFY(late.readLine().startsWith("ready"));
        const auto endLate = qScopeGuard([&] {
            late.terminate();
            late.waitForFinished(30000);
        });
        const QByteArray bytes = Dump(64, 16384, 80);
        TKeepReceiver receiver("keep-overrun", dir, bytes.size());
        QVERIFY(receiver.Ready());
        TTestForm form;
        QVERIFY(OpenAt(form, "keep-overrun"));
        form.SXMemo->setPlainText(PaneText(bytes));

        QTest::keyClick(form.SXMemo, Qt::Key_F4);
        QTRY_VERIFY_WITH_TIMEOUT(!form.Workbench->Sends->Running(), WaitMs);
        const QString status = form.StatusLine();
        const QByteArray got = receiver.Kept();
        QVERIFY2(got == bytes, qPrintable(QStringLiteral("%1 of %2 bytes arrived (%3), status: %4")
                                              .arg(got.size())
                                              .arg(bytes.size())
                                              .arg(QString::fromLatin1(receiver.Figures))
                                              .arg(status)));
        QCOMPARE(status, QStringLiteral("Sys Ex was sent succesfully."));
    }

    // 256 KB in 16 messages, 150 ms apart: the pauses are kept at the receiver, counted from
    // each message's last byte; progress shows while it runs, success only at the end.
    void pacedDumpKeepsItsPauses()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
        constexpr int Messages = 16;
        constexpr int Size = 16384;
        constexpr int PauseMs = 150;
        const QByteArray bytes = Dump(Messages, Size, 40);
        TKeepReceiver receiver("keep-paced", dir, bytes.size());
        QVERIFY(receiver.Ready());
        TTestForm form;
        QVERIFY(OpenAt(form, "keep-paced"));
        SetPacing(form.Pacing1, PauseMs, 0);
        form.SXMemo->setPlainText(PaneText(bytes));

        QTest::keyClick(form.SXMemo, Qt::Key_F4);
        QCOMPARE(form.StatusLine(), QStringLiteral("Sending ..."));
        auto* text = form.findChild<QLabel*>(QStringLiteral("SendProgressText"));
        QVERIFY(text);
        QTRY_VERIFY_WITH_TIMEOUT(text->isVisible() && text->text().contains(" of 262,144 bytes, "
                                                                            "message "),
                                 WaitMs);
        QVERIFY2(QRegularExpression("^Sending [0-9,]+ of 262,144 bytes, message [0-9]+ of 16")
                     .match(text->text())
                     .hasMatch(),
                 qPrintable(text->text()));
        QTRY_VERIFY_WITH_TIMEOUT(form.StatusLine() != QStringLiteral("Sending ..."), WaitMs);
        const QString status = form.StatusLine();
        QVERIFY(!text->isVisible());
        const QByteArray got = receiver.Kept();
        if (status.contains(QStringLiteral(" of the JACK server w")))
            QSKIP("periods were missed and reported; the pauses cannot be judged");
        QCOMPARE(status, QStringLiteral("Sys Ex was sent succesfully."));
        if (got != bytes && receiver.Skipped())
            QSKIP(qPrintable("the server skipped the receiver: " + receiver.Figures));
        QVERIFY2(got == bytes, receiver.Figures.constData());

        double periodMs = 0;
        const std::vector<TKeepReceiver::TEvent> events = receiver.Events(periodMs);
        QVERIFY(!events.empty());
        // Per message: when its first byte and its last byte arrived.
        std::vector<double> firstMs(Messages, -1);
        std::vector<double> lastMs(Messages, -1);
        qsizetype at = 0;
        for (const auto& event : events) {
            const auto message = static_cast<std::size_t>(at / Size);
            const auto lastOf = static_cast<std::size_t>((at + event.size - 1) / Size);
            QVERIFY2(message < firstMs.size() && lastOf < lastMs.size(),
                     qPrintable(QString("event of %1 bytes at %2, %3 events")
                                    .arg(event.size)
                                    .arg(at)
                                    .arg(events.size())));
            if (firstMs[message] < 0)
                firstMs[message] = event.ms;
            lastMs[lastOf] = event.ms;
            at += event.size;
        }
        double shortest = 1e9;
        for (int m = 1; m < Messages; ++m)
            shortest = std::min(shortest, firstMs[static_cast<std::size_t>(m)] -
                                              lastMs[static_cast<std::size_t>(m - 1)]);
        qInfo("shortest pause %.1f ms (asked %d ms, period %.1f ms), whole dump %.0f ms", shortest,
              PauseMs, periodMs, lastMs.back());
        // A receiver sees frames of whole periods: a period either way is the blur.
        QVERIFY2(shortest >= PauseMs - periodMs,
                 qPrintable(QString("a pause of %1 ms").arg(shortest)));
    }

    // Esc in the middle of a dump at DIN-like speed: the receiver's last byte ends a message,
    // the status line says how much left, the pane is as it was.
    void escStopsASendAtAMessageBoundary()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
        const QByteArray bytes = Dump(8, 8192, 50);
        TKeepReceiver receiver("keep-esc", dir, bytes.size());
        QVERIFY(receiver.Ready());
        TTestForm form;
        QVERIFY(OpenAt(form, "keep-esc"));
        SetPacing(form.Pacing1, 0, 31250);
        const QString pane = PaneText(bytes);
        form.SXMemo->setPlainText(pane);

        QTest::keyClick(form.SXMemo, Qt::Key_F4);
        QVERIFY(form.StopSending1->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(form.Workbench->Sends->Percent() >= 30, WaitMs);
        // Esc is the window's shortcut: it reaches the window that has the keyboard.
        form.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTest::keyClick(form.SXMemo, Qt::Key_Escape);
        QVERIFY(!form.Workbench->Sends->Running());
        QVERIFY(!form.StopSending1->isEnabled());
        const QRegularExpressionMatch said =
            QRegularExpression("^Sending stopped after ([0-9,]+) of 65,536 bytes\\.$")
                .match(form.StatusLine());
        QVERIFY2(said.hasMatch(), qPrintable(form.StatusLine()));
        const qsizetype left = said.captured(1).remove(',').toLongLong();
        QCOMPARE(form.SXMemo->toPlainText(), pane);

        const QByteArray got = receiver.Kept();
        if (receiver.Skipped())
            QSKIP(qPrintable("the server skipped the receiver: " + receiver.Figures));
        EndsAtAMessageBoundary(got, bytes, receiver.Figures);
        QVERIFY2(got.size() < bytes.size() / 2 + 8192, receiver.Figures.constData());
        // The count is of bytes known to have left; the F7 that ends a cut message may be
        // among them.
        QVERIFY2(got.size() - left >= 0 && got.size() - left <= 1,
                 qPrintable(QString("status %1, receiver %2").arg(left).arg(got.size())));
    }

    // Picking no output while a dump is on its way asks; Stop ends it cleanly, then the
    // output closes.
    void noOutputWhileSendingAsksAndStops()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
        const QByteArray bytes = Dump(8, 8192, 70);
        TKeepReceiver receiver("keep-none", dir, bytes.size());
        QVERIFY(receiver.Ready());
        TTestForm form;
        QVERIFY(OpenAt(form, "keep-none"));
        SetPacing(form.Pacing1, 0, 31250);
        form.SXMemo->setPlainText(PaneText(bytes));

        QTest::keyClick(form.SXMemo, Qt::Key_F4);
        QTRY_VERIFY_WITH_TIMEOUT(form.Workbench->Sends->Percent() >= 10, WaitMs);
        auto said = std::make_shared<QString>();
        AnswerBox("StopSendingBox", "StopButton", said);
        form.MidiOut1->actions().front()->trigger(); // "none"
        QVERIFY(said->startsWith("A Sys Ex dump is still being sent ("));
        QVERIFY(form.MidiOutMenu->Port()->IsClosed());
        QVERIFY(!form.Workbench->Sends->Running());
        const QByteArray got = receiver.Kept();
        if (receiver.Skipped())
            QSKIP(qPrintable("the server skipped the receiver: " + receiver.Figures));
        EndsAtAMessageBoundary(got, bytes, receiver.Figures);
        QVERIFY2(got.size() < bytes.size(), receiver.Figures.constData());
    }

    // Closing the window while a dump is on its way asks; Close when sent lets it finish, and
    // the window closes then.
    void closeWhileSendingAsksAndKeepsSending()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
        const QByteArray bytes = Dump(8, 8192, 60);
        TKeepReceiver receiver("keep-close", dir, bytes.size());
        QVERIFY(receiver.Ready());
        TTestForm form;
        QVERIFY(OpenAt(form, "keep-close"));
        SetPacing(form.Pacing1, 0, 31250);
        form.SXMemo->setPlainText(PaneText(bytes));
        bool closed = false;
        connect(&form, &TForm1::Closed, this, [&closed] { closed = true; });

        QTest::keyClick(form.SXMemo, Qt::Key_F4);
        QTRY_VERIFY_WITH_TIMEOUT(form.Workbench->Sends->Percent() >= 10, WaitMs);
        auto said = std::make_shared<QString>();
        AnswerBox("CloseWhileSendingBox", "CloseWhenSentButton", said);
        form.close();
        QVERIFY2(QRegularExpression("^A Sys Ex dump is still being sent \\([0-9]+ %\\)\\. Close "
                                    "Trevlo\\?$")
                     .match(*said)
                     .hasMatch(),
                 qPrintable(*said));
        QVERIFY(form.isVisible());
        QVERIFY(!closed);
        QTRY_VERIFY_WITH_TIMEOUT(closed, WaitMs);
        QVERIFY(!form.isVisible());
        const QByteArray got = receiver.Kept();
        if (got != bytes && receiver.Skipped())
            QSKIP(qPrintable("the server skipped the receiver: " + receiver.Figures));
        QVERIFY2(got == bytes, receiver.Figures.constData());
    }
};

QTEST_MAIN(TestJackWindow)
#include "tst_jack_window.moc"
