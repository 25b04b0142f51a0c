// The main window's device menus and Send over a real JACK server whose clients come and go,
// and which is killed and started again under the open window. The server is a private one
// that this test starts and kills itself; the peers are JACK clients of the test's own that
// keep every event they receive, so what they hold is what went over the wire.
#include "DeviceName.h"
#include "DriverService.h"
#include "FormWorkbench.h"
#include "General.h"
#include "JackTransport.h"
#include "MenuEntries.h"
#include "MidiStatus.h"
#include "Midimenu.h"
#include "RestoredForm.h"
#include "Unit1.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

namespace {

// Upper limit for one wait, in milliseconds. The waits poll and end as soon as their condition
// holds.
constexpr int WaitMs = 20000;
// Given to the transport as its client name, and used again to build full port names such as
// TrevloWin:port for Connect.
const char* const ClientName = "TrevloWin";

// A JACK client with one MIDI input port "in" that keeps the bytes of every event, in order.
class Peer
{
public:
    // Reserves 8 MiB (8 x 1,048,576 bytes) up front, since the process callback runs on JACK's
    // real-time thread and must not allocate. If the client cannot be opened, both pointers stay
    // null, so check Ok() before anything else.
    explicit Peer(const std::string& name) : buffer_(8u << 20)
    {
        jack_status_t status{};
        client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
        if (!client_)
            return;
        port_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &Peer::Process, this);
        // Called from a libjack thread when the server goes away, so it does no more than set an
        // atomic flag.
        jack_on_shutdown(
            client_, [](void* self) { static_cast<Peer*>(self)->dead_ = true; }, this);
        // Process may run from here on, so the port and both callbacks have to be in place first.
        jack_activate(client_);
    }
    ~Peer()
    {
        if (!client_)
            return;
        if (dead_) {
            // libjack crashes closing a client whose server has gone: keep it, unused.
            static std::vector<jack_client_t*> kept;
            // The static list holds the pointer until the program ends, so the abandoned client is
            // still reachable.
            kept.push_back(client_);
            return;
        }
        // Stops the process callback before buffer_ and the port it uses are destroyed.
        jack_deactivate(client_);
        jack_client_close(client_);
    }
    // libjack holds this object's address as the callback argument, so a copy would not receive
    // anything and would close the same client twice.
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    [[nodiscard]] bool Ok() const { return client_ && port_; }
    [[nodiscard]] bool Dead() const { return dead_; }
    [[nodiscard]] std::string PortName() const { return jack_port_name(port_); }
    // The acquire load pairs with the release store in Process: bytes below the returned count are
    // completely written.
    [[nodiscard]] std::size_t Count() const { return used_.load(std::memory_order_acquire); }
    [[nodiscard]] Bytes Received() const
    {
        // Copies a prefix that no longer changes. Process writes beyond the published count and
        // the vector is not resized, so this can run while events still arrive.
        return Bytes(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(Count()));
    }

private:
    // Runs once per JACK period and appends that period's events to buffer_, with no locks,
    // allocation or waiting.
    static int Process(jack_nframes_t frames, void* arg) noexcept
    {
        auto* self = static_cast<Peer*>(arg);
        // The port buffer is valid for the current period alone, so it is fetched anew each time.
        void* buffer = jack_port_get_buffer(self->port_, frames);
        // Relaxed is enough here because this thread is the sole writer of used_.
        std::size_t used = self->used_.load(std::memory_order_relaxed);
        const jack_nframes_t count = jack_midi_get_event_count(buffer);
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0)
                continue;
            // Clamps to the room left: with 2 bytes free, a 3-byte event stores 2, and later ones
            // store 0. Bytes past the end are dropped, so a test must send less than the buffer
            // holds.
            const std::size_t n = std::min(event.size, self->buffer_.size() - used);
            std::copy_n(event.buffer, n, self->buffer_.begin() + static_cast<std::ptrdiff_t>(used));
            used += n;
        }
        // Published once after the whole period is copied, so a reader does not see half an event.
        self->used_.store(used, std::memory_order_release);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    Bytes buffer_;
    std::atomic<std::size_t> used_{0};
    std::atomic<bool> dead_{false};
};

// Collects error texts in a list, so no dialog waits for a click while a test runs.
class TTestForm final : public TRestoredForm
{
public:
    QStringList Boxes;
    void ShowErrorBox(QObject*, const QString& text) override { Boxes << text; }
};

// The peers' entries among those shown: the ports of the clients named p<letter>.
QStringList PeerEntries(QMenu* menu)
{
    // Keeps pa:in and drops entries such as none or Loopback. Shown emits aboutToShow, so calling
    // this counts as opening the menu and can replace its entries.
    return Shown(menu).filter(QRegularExpression("^p[a-z]:in$"));
}

Bytes HexBytes(const QString& text)
{
    // Turns "90 3C 7F" into the three bytes 90, 3C and 7F; empty text gives no bytes. A pair that
    // is not hex becomes 0 without complaint, so it suits the tests' own literals.
    Bytes bytes;
    for (const QString& pair : text.split(' ', Qt::SkipEmptyParts))
        bytes.push_back(static_cast<std::uint8_t>(pair.toUInt(nullptr, 16)));
    return bytes;
}

QString Hex(const Bytes& bytes)
{
    // Inverse of HexBytes: two upper-case digits a byte, so 5 becomes 05, with single spaces
    // between and none at the end.
    QStringList parts;
    for (const std::uint8_t b : bytes)
        parts << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(' ');
}

// Waits without running the event loop, so that the window hears nothing meanwhile.
bool WaitQuietly(const std::function<bool()>& done, int ms = WaitMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The condition is checked before the deadline, so one that already holds succeeds even with a
    // limit of 0.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

// Each test or data row starts its own server, then its peers, then the window. Peers are locals
// of the test and are gone before cleanup closes the window and stops the server.
class TestDevicesJack : public QObject
{
    Q_OBJECT

private:
    // The process id keeps test programs running at the same time on separate servers.
    QString serverName = QString("trevlo-menus-%1").arg(getpid());
    QProcess server;
    std::unique_ptr<QTemporaryDir> config;
    std::unique_ptr<TTestForm> form;
    jack_client_t* probe = nullptr; // the test's own eyes on the server

    bool StartServer(int period = 256)
    {
        // Puts jackd's error output into the same stream, so readAll() in a failed check shows why
        // it did not start.
        server.setProcessChannelMode(QProcess::MergedChannels);
        // The server dies with us, also when we crash: no server is left behind.
        server.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        // Options before -d belong to the server: its name, no real-time scheduling, at most 64
        // ports. Those after it belong to the dummy driver: 256 frames at 48000 Hz make a period
        // of about 5.3 ms.
        server.start("jackd", {"-n", serverName, "-r", "-p", "64", "-d", "dummy", "-r", "48000",
                               "-p", QString::number(period)});
        if (!server.waitForStarted(10000))
            return false;
        // A started process may not accept clients yet, so opening the probe is itself the
        // readiness test. The wait runs the event loop, so an open window can react to the server
        // meanwhile.
        return QTest::qWaitFor(
            [this] {
                jack_status_t status{};
                // Finds the private server through JACK_DEFAULT_SERVER, set in initTestCase.
                // JackNoStartServer keeps a failed try from launching another one.
                probe = jack_client_open("trevlo-test-probe", JackNoStartServer, &status);
                return probe != nullptr;
            },
            20000);
    }
    void StopServer(bool kill)
    {
        probe = nullptr; // left unclosed: libjack crashes closing it once its server is gone
        // Lets cleanup call this again after a test that has already stopped the server.
        if (server.state() == QProcess::NotRunning)
            return;
        kill ? server.kill() : server.terminate();
        // The process must have ended before the same QProcess can start a server again, so a
        // polite stop that takes over 10 seconds turns into a kill.
        if (!server.waitForFinished(10000)) {
            server.kill();
            server.waitForFinished(5000);
        }
    }
    bool PortListed(const std::string& name) const
    {
        // Asks the server itself, not the window, by full name such as pa:in. Without a probe it
        // answers false, which also reads as "port gone".
        return probe && jack_port_by_name(probe, name.c_str()) != nullptr;
    }
    bool Connect(const QString& from, const QString& to) const
    {
        const int r = jack_connect(probe, from.toUtf8().constData(), to.toUtf8().constData());
        // An existing connection counts as success. The output port goes first and the input
        // second, as jack_connect demands, and the probe must be open.
        return r == 0 || r == EEXIST;
    }

    void OpenWindow()
    {
        form = std::make_unique<TTestForm>();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // The deferred restore would close a device picked earlier, so tests may use the menus
        // from here on.
        QTRY_VERIFY_WITH_TIMEOUT(form->Restored, WaitMs);
    }
    void Pick(QMenu* menu, const QString& caption)
    {
        // The window learns of new ports in its own time, so the menu is opened again and again
        // until the caption appears.
        QTRY_VERIFY_WITH_TIMEOUT(Shown(menu).contains(caption), WaitMs);
        Entry(menu, caption)->trigger();
        // Comparing the whole list also proves that the previously checked entry, such as none,
        // was unchecked.
        QCOMPARE(Checked(menu), QStringList{caption});
    }
    void Send(const QString& text)
    {
        form->SXMemo->setPlainText(text);
        form->BSend->click();
    }

private slots:
    void initTestCase()
    {
        // Polling for a server that is not up yet would otherwise fill the test output with
        // libjack's messages.
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
        // Must be set before the first client opens, since libjack looks the server name up then.
        // Peers, probe and window all reach the private server this way.
        qputenv("JACK_DEFAULT_SERVER", serverName.toLatin1());
        qputenv("JACK_NO_START_SERVER", "1");
        GeneralInitialization();
        Unit1Initialization();
        // Registered before any window exists, so the first device list is already built with JACK
        // in it.
        midisvc::BuiltInDriverService().Register(midisvc::DriverSlot::Jack,
                                                 trevlo::jack::CreateJackTransport(ClientName));
    }
    void init()
    {
        // A fresh settings folder per row: a device stored by one row would otherwise be reopened
        // by the next row's window.
        config = std::make_unique<QTemporaryDir>();
        qputenv("XDG_CONFIG_HOME", config->path().toUtf8());
    }
    void cleanup()
    {
        // The window goes first so that its JACK client closes while the server still runs.
        form.reset();
        StopServer(false);
    }

    // The entry that was shown is clicked after the device list changed under it, before the
    // menu opened again: it opens the device whose name it shows, or nothing.
    void entryOpensTheDeviceItNames_data()
    {
        // The peers running when the menu is shown, those started and stopped behind its back, the
        // entry clicked, whether it should open, and the peers listed afterwards.
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("start");
        QTest::addColumn<QStringList>("stop");
        QTest::addColumn<QString>("click");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QStringList>("after");
        // pa sorts ahead of pb, so pb:in moves from first to second place. Opening by the old
        // position would reach pa.
        QTest::addRow("a client listed before it starts")
            << QStringList{"pb"} << QStringList{"pa"} << QStringList{} << "pb:in" << true
            << QStringList{"pa:in", "pb:in"};
        // With pa gone, pc:in moves from third to second place, and its old position lies past the
        // end of the peers.
        QTest::addRow("the client listed before it quits")
            << QStringList{"pa", "pb", "pc"} << QStringList{} << QStringList{"pa"} << "pc:in"
            << true << QStringList{"pb:in", "pc:in"};
        // The number of peers goes from two to three, and pd:in moves from second to third place.
        QTest::addRow("one comes, one goes")
            << QStringList{"pb", "pd"} << QStringList{"pa", "pc"} << QStringList{"pb"} << "pd:in"
            << true << QStringList{"pa:in", "pc:in", "pd:in"};
        // pb:in takes the first place that pa:in had, so opening by position would pick the wrong
        // device instead of refusing.
        QTest::addRow("the clicked one quit")
            << QStringList{"pa", "pb"} << QStringList{} << QStringList{"pa"} << "pa:in" << false
            << QStringList{"pb:in"};
    }
    void entryOpensTheDeviceItNames()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, start);
        QFETCH(QStringList, stop);
        QFETCH(QString, click);
        QFETCH(bool, opens);
        QFETCH(QStringList, after);
        QVERIFY2(StartServer(), server.readAll().constData());
        std::map<QString, std::unique_ptr<Peer>> peers;
        for (const QString& name : before) {
            peers[name] = std::make_unique<Peer>(name.toStdString());
            QVERIFY(peers[name]->Ok());
        }
        OpenWindow();
        QMenu* menu = form->MidiOut1;
        // The count settles once the window has seen every peer; the entry is taken after that so
        // that it comes from a complete menu.
        QTRY_COMPARE_WITH_TIMEOUT(PeerEntries(menu).size(), before.size(), WaitMs);
        // QPointer turns null if the menu deletes the entry, which the check before the click
        // relies on.
        QPointer<QAction> entry = Entry(menu, click);
        QVERIFY(entry);

        for (const QString& name : start) {
            peers[name] = std::make_unique<Peer>(name.toStdString());
            QVERIFY(peers[name]->Ok());
        }
        // Destroying the Peer closes its client, which takes its port off the server.
        for (const QString& name : stop)
            peers.erase(name);
        // Waits until the server shows the new set of ports while the event loop stands still. A
        // processed event could refresh the menu, and the stale entry under test would be lost.
        QVERIFY(WaitQuietly([&] {
            for (const QString& name : start)
                if (!PortListed(name.toStdString() + ":in"))
                    return false;
            for (const QString& name : stop)
                if (PortListed(name.toStdString() + ":in"))
                    return false;
            return true;
        }));
        QVERIFY2(entry, "the entry went before it could be clicked");
        entry->trigger();

        if (opens) {
            QCOMPARE(Checked(menu), QStringList{click});
            Send("90 3C 7F");
            // The part before the colon is the key in peers: pb:in gives pb.
            QTRY_COMPARE_WITH_TIMEOUT(Hex(peers[click.section(':', 0, 0)]->Received()),
                                      QString("90 3C 7F"), WaitMs);
            // Gives bytes sent to a wrong peer time to arrive before the others are checked for
            // silence.
            QTest::qWait(100);
            for (const auto& [name, peer] : peers) {
                if (name + ":in" != click)
                    QVERIFY2(peer->Count() == 0, qPrintable(name + " received bytes"));
            }
        } else {
            QCOMPARE(form->StatusLine(), click + " could not be opened: it is no longer listed.");
            QCOMPARE(Checked(menu), QStringList{"none"});
        }
        // Left to the end because it opens the menu and so refreshes the list whose stale state
        // was being tested.
        QCOMPARE(PeerEntries(menu), after);
    }

    // A device that vanishes while open is closed and named; Send then says no port is open.
    void peerThatQuitsIsClosedAndNamed()
    {
        QVERIFY2(StartServer(), server.readAll().constData());
        auto peer = std::make_unique<Peer>("pv");
        QVERIFY(peer->Ok());
        OpenWindow();
        Pick(form->MidiOut1, "pv:in");
        peer.reset();
        // Polls the status line without opening a menu, so the window has to notice the loss by
        // itself.
        QTRY_COMPARE_WITH_TIMEOUT(form->StatusLine(), QString("pv:in is gone."), WaitMs);
        QCOMPARE(Checked(form->MidiOut1), QStringList{"none"});
        QVERIFY(!Shown(form->MidiOut1).contains("pv:in"));
        Send("90 3C 7F");
        QCOMPARE(form->StatusLine(), QString("You have not selected a midi-out port."));

        // The peer comes back: the device the user had is opened again by itself.
        peer = std::make_unique<Peer>("pv");
        QVERIFY(peer->Ok());
        // Checked does not emit aboutToShow, so the reopening cannot come from the test looking at
        // the menu.
        QTRY_COMPARE_WITH_TIMEOUT(Checked(form->MidiOut1), QStringList{"pv:in"}, WaitMs);
        QCOMPARE(form->StatusLine(), QString("pv:in is back and open again."));
        Send("C0 05");
        // The new Peer starts with an empty buffer, so these two bytes show that the reopened
        // device reaches the new client and not the old one.
        QTRY_COMPARE_WITH_TIMEOUT(Hex(peer->Received()), QString("C0 05"), WaitMs);
    }

    void serverRestartsUnderTheOpenWindow_data()
    {
        QTest::addColumn<bool>("kill");
        QTest::addRow("server stopped") << false;
        QTest::addRow("server killed") << true;
    }
    void serverRestartsUnderTheOpenWindow()
    {
        QFETCH(bool, kill);
        QVERIFY2(StartServer(), server.readAll().constData());
        OpenWindow();
        // Uses the window's own two ports, so no peer client has to survive the server's end.
        const QString ownIn = QString::fromStdString(OwnInputName(ClientName));
        const QString ownOut = QString::fromStdString(OwnOutputName(ClientName));
        Pick(form->MidiIn1, ownIn);
        Pick(form->MidiOut1, ownOut);
        const QString out = QString(ClientName) + ":" + ownOut;
        const QString in = QString(ClientName) + ":" + ownIn;
        // Wires the window's output to its own input, so a sent line comes back into the incoming
        // pane.
        QVERIFY(Connect(out, in));
        Send("90 3C 7F");
        QTRY_COMPARE_WITH_TIMEOUT(form->SXInput->toPlainText().trimmed(), QString("90 3C 7F"),
                                  WaitMs);

        StopServer(kill);
        QTRY_COMPARE_WITH_TIMEOUT(Checked(form->MidiOut1), QStringList{"none"}, WaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(Checked(form->MidiIn1), QStringList{"none"}, WaitMs);
        // Either device may be the last one reported, so the text is matched without its name.
        QVERIFY2(form->StatusLine().contains(" is gone: The JACK server has stopped."),
                 qPrintable(form->StatusLine()));
        Send("90 3C 7F");
        QCOMPARE(form->StatusLine(), QString("You have not selected a midi-out port."));

        QVERIFY2(StartServer(), server.readAll().constData());
        // Nothing is picked again here: both devices have to be reopened by the window once the
        // server answers.
        QTRY_COMPARE_WITH_TIMEOUT(Checked(form->MidiOut1), QStringList{ownOut}, WaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(Checked(form->MidiIn1), QStringList{ownIn}, WaitMs);
        QVERIFY2(form->StatusLine().endsWith(" is back and open again."),
                 qPrintable(form->StatusLine()));
        // Connections die with the server, so the new one needs the wire again.
        QVERIFY(Connect(out, in));
        // Removes the bytes from before the restart, so the comparison sees those of the new
        // connection alone.
        form->SXInput->clear();
        Send("80 3C 00");
        QTRY_COMPARE_WITH_TIMEOUT(form->SXInput->toPlainText().trimmed(), QString("80 3C 00"),
                                  WaitMs);
    }

    // Success is said once the last byte has left; a server killed on the way replaces it
    // with how much is known to have left, never more than the receiver has.
    void sendOutcomeFollowsTheWire_data()
    {
        QTest::addColumn<bool>("kill");
        QTest::addRow("all of it leaves") << false;
        QTest::addRow("server killed on the way") << true;
    }
    void sendOutcomeFollowsTheWire()
    {
        QFETCH(bool, kill);
        // A long period: 32 KB a period at most, about 380 KB a second.
        QVERIFY2(StartServer(4096), server.readAll().constData());
        auto peer = std::make_unique<Peer>("pr");
        QVERIFY(peer->Ok());
        OpenWindow();
        Pick(form->MidiOut1, "pr:in");
        // 300 lines of 4000 bytes make 1,200,000 bytes, roughly three seconds at that rate: long
        // enough to kill the server midway, and well inside the peer's buffer.
        constexpr int Lines = 300;
        constexpr int LineBytes = 4000;
        QStringList lines;
        Bytes all;
        for (int l = 0; l < Lines; ++l) {
            Bytes line(LineBytes);
            line.front() = 0xF0;
            for (int i = 1; i + 1 < LineBytes; ++i)
                line[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((i + l) & 0x7F);
            line.back() = 0xF7;
            lines << Hex(line);
            all.insert(all.end(), line.begin(), line.end());
        }
        Send(lines.join('\n'));
        // Send returns while most bytes are still queued, so success must not be claimed yet.
        QCOMPARE(form->StatusLine(), QString("Sending ..."));

        if (!kill) {
            // At the moment success shows, the receiver has every byte.
            QTRY_VERIFY_WITH_TIMEOUT(form->StatusLine() != "Sending ...", 60000);
            QCOMPARE(form->StatusLine(), QString("Sys Ex was sent succesfully."));
            // Compared at once, without waiting: a success message shown too early would fail
            // here.
            QCOMPARE(peer->Count(), all.size());
            QVERIFY(peer->Received() == all);
            return;
        }
        // About a twelfth of the total has arrived, so the kill lands in the middle of the
        // transfer.
        QTRY_VERIFY_WITH_TIMEOUT(peer->Count() > 100000, WaitMs);
        QVERIFY2(peer->Count() < all.size(), "everything had arrived before the kill");
        StopServer(true);
        QTRY_VERIFY_WITH_TIMEOUT(form->StatusLine().contains("Sending stopped"), WaitMs);
        const QRegularExpression outcome(
            "^pr:in is gone: The JACK server has stopped\\. Sending stopped: ([0-9,]+) of "
            "([0-9,]+) bytes are known to have left\\.$");
        qInfo("%s (the receiver has %zu bytes)", qPrintable(form->StatusLine()), peer->Count());
        const auto match = outcome.match(form->StatusLine());
        QVERIFY2(match.hasMatch(), qPrintable(form->StatusLine()));
        // Takes its text by value because remove changes it: "1,200,000" becomes 1200000.
        const auto number = [](QString text) { return text.remove(',').toULongLong(); };
        QCOMPARE(number(match.captured(2)), qulonglong(all.size()));
        // The figure is a lower bound: it may lag behind what the peer holds, but must not exceed
        // it.
        QVERIFY2(number(match.captured(1)) <= peer->Count(),
                 qPrintable(QString("said %1 left, the receiver has %2")
                                .arg(match.captured(1))
                                .arg(peer->Count())));
        QCOMPARE(Checked(form->MidiOut1), QStringList{"none"});
        // The peer must have heard of the shutdown before it is destroyed, since its destructor
        // picks between closing and keeping the client by that flag.
        QTRY_VERIFY_WITH_TIMEOUT(peer->Dead(), WaitMs);
    }

    // The bytes that each pane reaches the wire as, through JACK (a receiver of our own) and
    // the Loopback (the window's own input).
    void linesPutExactlyTheirBytesOnTheWire_data()
    {
        QTest::addColumn<bool>("jack");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("wire");
        QTest::addColumn<QString>("status");
        const QString sent = "Sys Ex was sent succesfully.";
        // Each case runs over both routes with the same expected bytes and status, so the two
        // cannot drift apart unnoticed.
        for (const bool jack : {true, false}) {
            const char* via = jack ? "JACK" : "Loopback";
            QTest::addRow("%s: SysEx over two lines", via)
                << jack << QStringList{"F0 7E", "F7"} << "F0 7E F7" << sent;
            QTest::addRow("%s: a typed 00 in a SysEx", via)
                << jack << QStringList{"F0 7E 00", "F7"} << "F0 7E 00 F7" << sent;
            // In "F0 1 2 F7" column 4 holds the 1 and column 5 the space where that byte's second
            // digit should be. The F7 on the next line is held back too.
            QTest::addRow("%s: text off the grid sends nothing", via)
                << jack << QStringList{"F0 1 2 F7", "F7"} << ""
                << "Nothing was sent: line 1, column 5 holds a space where a hex digit belongs.";
            QTest::addRow("%s: a dump over short lines", via)
                << jack << QStringList{"F0 41 10", "42 12 40", "00 7F 00", "41 F7"}
                << "F0 41 10 42 12 40 00 7F 00 41 F7" << sent;
            QTest::addRow("%s: program change", via)
                << jack << QStringList{"C0 05"} << "C0 05" << sent;
            QTest::addRow("%s: tune request", via) << jack << QStringList{"F6"} << "F6" << sent;
            // The second line has no status byte of its own, so the 90 of the first is put in
            // front of it on the wire.
            QTest::addRow("%s: running status", via)
                << jack << QStringList{"90 3C 7F", "3C 00"} << "90 3C 7F 90 3C 00" << sent;
            // No status byte comes before 12 34, so that line is skipped and named while the next
            // one still goes out.
            QTest::addRow("%s: data with no status", via)
                << jack << QStringList{"12 34", "90 3C 7F"} << "90 3C 7F"
                << "Nothing was sent for line 1: it holds no MIDI message. The other lines "
                   "were sent succesfully.";
        }
    }
    void linesPutExactlyTheirBytesOnTheWire()
    {
        QFETCH(bool, jack);
        QFETCH(QStringList, lines);
        QFETCH(QString, wire);
        QFETCH(QString, status);
        QVERIFY2(StartServer(), server.readAll().constData());
        auto peer = std::make_unique<Peer>("pw");
        QVERIFY(peer->Ok());
        OpenWindow();
        Bytes looped;
        form->Workbench->OnEventTaken = [&looped](const TMyMidiEvent& event) {
            // SysEx comes as a pointer with a length, other messages as separate status and data
            // fields. An event without long data adds nothing.
            if (event.Status == 0xF0) {
                if (event.LongData)
                    looped.insert(looped.end(), event.LongData, event.LongData + event.LongLength);
                return;
            }
            const std::uint8_t bytes[3] = {event.Status, event.FirstData, event.SecondData};
            // Cuts the three bytes to the message's real length: C0 has one data byte, so 2 are
            // added; F6 has none, so 1 is.
            looped.insert(looped.end(), bytes, bytes + 1 + midisvc::DataBytesAfter(event.Status));
        };
        if (jack) {
            Pick(form->MidiOut1, "pw:in");
        } else {
            // The input is opened first, so it is listening before the output sends anything.
            Pick(form->MidiIn1, "Loopback");
            Pick(form->MidiOut1, "Loopback");
        }
        Send(lines.join('\n'));
        // A few lines have left before Send returns: the outcome is there at once.
        QCOMPARE(form->StatusLine(), status);
        const Bytes expected = HexBytes(wire);
        const auto received = [&] { return jack ? peer->Received() : looped; };
        // Waits for at least the expected length. With an empty wire this holds immediately, and
        // the pause below is what would reveal stray bytes.
        QTRY_VERIFY_WITH_TIMEOUT(received().size() >= expected.size(), WaitMs);
        QTest::qWait(200); // nothing more may follow
        // Compared as hex text so that a failure prints readable bytes. Surplus bytes fail here
        // too.
        QCOMPARE(Hex(received()), wire);
    }
};

QTEST_MAIN(TestDevicesJack)
#include "tst_devices_jack.moc"
