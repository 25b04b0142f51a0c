// What the panes cost, in the real window, beside a minimal Qt program with a main window and
// two QPlainTextEdits (built beside this benchmark):
//   - idle RSS, medians of several starts taking turns;
//   - a .syx file loaded into the outgoing pane, from the command line and through File > Open:
//     the time until the pane shows it whole, and RSS over the idle window against the
//     characters of its text;
//   - captures sent through a private JACK server (jackd2) by a sender of this benchmark's own
//     into the window's "Trevlo Input", 4,000-byte SysEx: (peak - idle) RSS per byte of the
//     capture, the time from the last byte sent until the incoming pane shows it whole (or
//     all it ever shows, when JACK dropped periods: those bytes are counted as lost), and the
//     longest time the window's event loop left an X ping unanswered while data arrived.
//
//   bench_pane [--sizes MB,MB,...] [--load MB] [--per-period N] [--rounds N] [--pings]
//              [WINDOW...]
//
// WINDOW is a trevlo binary (default: this build's), so that builds can be set side by side.
// Sizes are MiB; the defaults are captures of 8, 32 and 128 and a load of 64; a size of 0
// leaves that part out. The window learns nothing of the benchmark but a library loaded into
// it (LD_PRELOAD, pane_probe), which notes what its panes and status line show as they paint.
// Needs Xvfb, jackd2 and the xcb headers; JACK servers and X displays of its own are started
// and stopped by it, in a mount namespace with a private /dev/shm where it can make one.
#include "../common/XSession.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <poll.h>
#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::size_t MessageBytes = 4000;
// --pings: every ping answered late, with its time from the first byte sent.
bool Verbose = false;
// The splash window is gone after three seconds; the window is idle after that.
constexpr auto Settle = std::chrono::milliseconds(3600);

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

double MiB(long kib)
{
    return kib / 1024.0;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct TOptions
{
    std::vector<std::size_t> CaptureMiB{8, 32, 128};
    std::size_t LoadMiB = 64;
    int PerPeriod = 4;
    int Rounds = 5;
    std::vector<std::string> Windows;
};

std::vector<std::size_t> SizeList(const std::string& text)
{
    std::vector<std::size_t> sizes;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (const auto size = std::strtoul(item.c_str(), nullptr, 10); size > 0)
            sizes.push_back(size);
    return sizes;
}

// The dump of a capture or a file: 4,000-byte SysEx messages, each with its number in it.
// Writes into out, which holds MessageBytes; allocates nothing (it runs in JACK's cycle).
void FillMessage(std::uint8_t* out, std::size_t number) noexcept
{
    out[0] = 0xF0;
    out[MessageBytes - 1] = 0xF7;
    for (std::size_t i = 1; i + 1 < MessageBytes; ++i)
        out[i] = static_cast<std::uint8_t>((i * 7 + number) & 0x7F);
    for (std::size_t k = 0; k < 4; ++k)
        out[1 + k] = static_cast<std::uint8_t>((number >> (7 * k)) & 0x7F);
}

std::size_t Messages(std::size_t mib)
{
    return (mib << 20) / MessageBytes;
}

// The probe's log of one run of a window, read as it grows.
class TProbeLog
{
public:
    explicit TProbeLog(std::string path) : path_(std::move(path)) {}

    [[nodiscard]] const std::string& Path() const noexcept { return path_; }

    // Reads what was added; returns whether anything was.
    bool Poll()
    {
        std::ifstream in(path_, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(read_));
        std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (chunk.empty())
            return false;
        held_ += chunk;
        read_ += chunk.size();
        std::size_t end = 0;
        while ((end = held_.find('\n')) != std::string::npos) {
            Take(held_.substr(0, end));
            held_.erase(0, end + 1);
        }
        return true;
    }

    // When a pane first painted showing at least bytes; none yet.
    [[nodiscard]] std::optional<long long> ShownAt(const std::string& pane, long long bytes) const
    {
        for (const auto& [ms, count] : shown_.count(pane) ? shown_.at(pane) : Empty())
            if (count >= bytes)
                return ms;
        return std::nullopt;
    }
    [[nodiscard]] long long Shown(const std::string& pane) const
    {
        return shown_.count(pane) && !shown_.at(pane).empty() ? shown_.at(pane).back().second : 0;
    }
    [[nodiscard]] std::optional<long long> StatusAt(const std::string& ending) const
    {
        for (const auto& [ms, text] : status_)
            if (text.size() >= ending.size() &&
                text.compare(text.size() - ending.size(), ending.size(), ending) == 0)
                return ms;
        return std::nullopt;
    }
    [[nodiscard]] std::string LastStatus() const
    {
        return status_.empty() ? std::string() : status_.back().second;
    }
    [[nodiscard]] std::optional<long long> OpenedAt() const { return opened_; }
    [[nodiscard]] std::optional<long long> DialogAt() const { return dialog_; }

private:
    using TCounts = std::vector<std::pair<long long, long long>>;
    static const TCounts& Empty()
    {
        static const TCounts none;
        return none;
    }

    void Take(const std::string& line)
    {
        std::istringstream in(line);
        long long ms = 0;
        std::string kind;
        in >> ms >> kind;
        if (kind == "shown") {
            std::string pane;
            long long bytes = 0;
            in >> pane >> bytes;
            shown_[pane].emplace_back(ms, bytes);
        } else if (kind == "status") {
            std::string text;
            std::getline(in, text);
            status_.emplace_back(ms, text.empty() ? text : text.substr(1));
        } else if (kind == "open") {
            opened_ = ms;
        } else if (kind == "dialog") {
            dialog_ = ms;
        }
    }

    std::string path_;
    std::size_t read_ = 0;
    std::string held_;
    std::map<std::string, TCounts> shown_;
    std::vector<std::pair<long long, std::string>> status_;
    std::optional<long long> opened_;
    std::optional<long long> dialog_;
};

// The X side: finds a program's window and pings it. A window that handles its X events
// answers _NET_WM_PING at once; the time an answer takes is the time its event loop was busy.
class TX
{
public:
    explicit TX(xcb_connection_t* x) : x_(x)
    {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(x_)).data->root;
        // Qt sends its answers to the root for those that listen to the root's structure.
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(x_, root_, XCB_CW_EVENT_MASK, &mask);
        protocols_ = Atom("WM_PROTOCOLS");
        ping_ = Atom("_NET_WM_PING");
        pid_ = Atom("_NET_WM_PID");
        name_ = Atom("_NET_WM_NAME");
        utf8_ = Atom("UTF8_STRING");
        xcb_flush(x_);
    }

    // The viewable top-level window of pid titled title; 0 when there is none by deadline.
    xcb_window_t Find(pid_t pid, const std::string& title, Clock::time_point deadline)
    {
        while (Clock::now() < deadline) {
            Drain();
            xcb_query_tree_reply_t* tree =
                xcb_query_tree_reply(x_, xcb_query_tree(x_, root_), nullptr);
            xcb_window_t found = 0;
            if (tree) {
                const xcb_window_t* children = xcb_query_tree_children(tree);
                for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i)
                    if (Viewable(children[i]) &&
                        Property(children[i], pid_, XCB_ATOM_CARDINAL) ==
                            std::string(reinterpret_cast<const char*>(&pid),
                                        sizeof(std::uint32_t)) &&
                        Property(children[i], name_, utf8_) == title)
                        found = children[i];
                std::free(tree);
            }
            if (found)
                return found;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 0;
    }

    // Pings window while until() is false, a new ping as soon as the last was answered and
    // 10 ms had passed; returns the longest wait for an answer, in ms, and counts the waits
    // over 50 ms. A ping still unanswered at the end counts with its wait so far.
    template <class TUntil> long long PingWhile(xcb_window_t window, TUntil until, int& over50)
    {
        long long longest = 0;
        over50 = 0;
        std::uint32_t serial = 0;
        bool outstanding = false;
        Clock::time_point sentAt = Clock::now();
        Clock::time_point last = Clock::now() - std::chrono::seconds(1);
        const Clock::time_point start = Clock::now();
        const auto note = [&](Clock::time_point sent) {
            const long long waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
            longest = std::max(longest, waited);
            if (waited > 50) {
                ++over50;
                if (Verbose)
                    std::printf("    ping sent at %.3f s answered after %lld ms\n",
                                std::chrono::duration<double>(sent - start).count(), waited);
            }
        };
        while (!until()) {
            if (!outstanding && Clock::now() - last >= std::chrono::milliseconds(10)) {
                xcb_client_message_event_t event{};
                event.response_type = XCB_CLIENT_MESSAGE;
                event.format = 32;
                event.window = window;
                event.type = protocols_;
                event.data.data32[0] = ping_;
                event.data.data32[1] = ++serial;
                event.data.data32[2] = window;
                xcb_send_event(x_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                               reinterpret_cast<const char*>(&event));
                xcb_flush(x_);
                outstanding = true;
                sentAt = last = Clock::now();
            }
            while (xcb_generic_event_t* e = xcb_poll_for_event(x_)) {
                if ((e->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                    const auto* reply = reinterpret_cast<xcb_client_message_event_t*>(e);
                    if (reply->data.data32[0] == ping_ && reply->data.data32[1] == serial &&
                        outstanding) {
                        note(sentAt);
                        outstanding = false;
                    }
                }
                std::free(e);
            }
            pollfd fd{xcb_get_file_descriptor(x_), POLLIN, 0};
            poll(&fd, 1, 2);
        }
        if (outstanding)
            note(sentAt);
        return longest;
    }

private:
    xcb_atom_t Atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            x_, xcb_intern_atom(x_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr);
        const xcb_atom_t atom = reply ? reply->atom : 0;
        std::free(reply);
        return atom;
    }
    bool Viewable(xcb_window_t window)
    {
        xcb_get_window_attributes_reply_t* a =
            xcb_get_window_attributes_reply(x_, xcb_get_window_attributes(x_, window), nullptr);
        const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(a);
        return viewable;
    }
    std::string Property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
    {
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            x_, xcb_get_property(x_, 0, window, property, type, 0, 256), nullptr);
        std::string value;
        if (r && r->value_len > 0)
            value.assign(static_cast<const char*>(xcb_get_property_value(r)),
                         static_cast<std::size_t>(xcb_get_property_value_length(r)));
        std::free(r);
        return value;
    }
    void Drain()
    {
        while (xcb_generic_event_t* e = xcb_poll_for_event(x_))
            std::free(e);
    }

    xcb_connection_t* x_;
    xcb_window_t root_ = 0;
    xcb_atom_t protocols_ = 0, ping_ = 0, pid_ = 0, name_ = 0, utf8_ = 0;
};

// The sending peer: a JACK client of the benchmark's own that writes 4,000-byte SysEx
// messages into its output, perPeriod of them each period, and notes when it wrote the last.
class TSender
{
public:
    explicit TSender(int perPeriod) : perPeriod_(perPeriod)
    {
        client_ = jack_client_open("trevlo-pane-bench", JackNoStartServer, nullptr);
        if (!client_)
            return;
        out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &TSender::Process, this);
        jack_set_xrun_callback(
            client_,
            [](void* self) {
                static_cast<TSender*>(self)->xruns_.fetch_add(1);
                return 0;
            },
            this);
        if (!out_ || jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    ~TSender()
    {
        if (client_)
            jack_client_close(client_);
    }
    TSender(const TSender&) = delete;
    TSender& operator=(const TSender&) = delete;

    [[nodiscard]] bool Ok() const noexcept { return client_ != nullptr; }

    // Connects to the port whose name ends in portName; false when none shows by deadline.
    bool ConnectTo(const std::string& portName, Clock::time_point deadline)
    {
        while (Clock::now() < deadline) {
            if (const char** ports =
                    jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput)) {
                std::string target;
                for (const char** p = ports; *p; ++p) {
                    const std::string name = *p;
                    if (name.size() > portName.size() &&
                        name.compare(name.size() - portName.size(), portName.size(), portName) == 0)
                        target = name;
                }
                jack_free(ports);
                if (!target.empty())
                    return jack_connect(client_, jack_port_name(out_), target.c_str()) == 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Sends count messages from the next period on.
    void Start(std::size_t count)
    {
        sent_.store(0);
        lastMs_.store(0);
        xruns_.store(0);
        count_.store(count);
    }
    [[nodiscard]] bool Done() const noexcept
    {
        return count_.load() > 0 && sent_.load() >= count_.load();
    }
    [[nodiscard]] long long LastMs() const noexcept { return lastMs_.load(); }
    [[nodiscard]] int Xruns() const noexcept { return xruns_.load(); }
    void Stop() { count_.store(0); }

private:
    static int Process(jack_nframes_t frames, void* arg)
    {
        auto& self = *static_cast<TSender*>(arg);
        void* buffer = jack_port_get_buffer(self.out_, frames);
        jack_midi_clear_buffer(buffer);
        const std::size_t count = self.count_.load();
        std::size_t sent = self.sent_.load();
        for (int k = 0; k < self.perPeriod_ && sent < count; ++k) {
            jack_midi_data_t* event = jack_midi_event_reserve(buffer, 0, MessageBytes);
            if (!event)
                break; // full: the rest goes in the next period
            FillMessage(event, sent);
            ++sent;
        }
        if (sent != self.sent_.load()) {
            self.sent_.store(sent);
            if (sent >= count)
                self.lastMs_.store(NowMs());
        }
        return 0;
    }

    int perPeriod_;
    jack_client_t* client_ = nullptr;
    jack_port_t* out_ = nullptr;
    std::atomic<std::size_t> count_{0};
    std::atomic<std::size_t> sent_{0};
    std::atomic<long long> lastMs_{0};
    std::atomic<int> xruns_{0};
};

// One start of a program, its settings in a fresh folder (first run, or with the stored input).
class TRun
{
public:
    TRun(const fs::path& scratch, const std::string& program, const std::string& display,
         const std::string& probe, const std::vector<std::string>& args,
         const std::vector<std::string>& env, bool storedInput)
        : log_((scratch / ("probe-" + std::to_string(++Count()) + ".log")).string())
    {
        const fs::path config = scratch / ("config-" + std::to_string(Count()));
        fs::create_directories(config / "Harvik");
        if (storedInput)
            std::ofstream(config / "Harvik" / "Tolmar's Trevlo.conf")
                << "[MidiDevices]\nMidiIn=Trevlo Input\nMidiOut=(none)\n";
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<std::string> environment{"DISPLAY=" + display,
                                             "XDG_CONFIG_HOME=" + config.string(),
                                             "QT_QPA_PLATFORM=xcb", "JACK_NO_START_SERVER=1"};
        if (!probe.empty()) {
            environment.push_back("LD_PRELOAD=" + probe);
            environment.push_back("PANE_PROBE_LOG=" + log_.Path());
        }
        environment.insert(environment.end(), env.begin(), env.end());
        startMs_ = NowMs();
        pid_ = bench::Spawn(all, environment, true);
    }
    ~TRun() { bench::KillAndWait(pid_); }
    TRun(const TRun&) = delete;
    TRun& operator=(const TRun&) = delete;

    [[nodiscard]] pid_t Pid() const noexcept { return pid_; }
    [[nodiscard]] long long StartMs() const noexcept { return startMs_; }
    TProbeLog& Log() noexcept { return log_; }

private:
    static int& Count()
    {
        static int count = 0;
        return count;
    }

    TProbeLog log_;
    long long startMs_ = 0;
    pid_t pid_ = -1;
};

struct TContext
{
    TOptions Options;
    fs::path Scratch;
    std::string Display;
    std::string Probe;
    std::string Minimal;
    std::string JackServer;
    TX* X = nullptr;
};

std::string TitleOf(const TContext& c, const std::string& program)
{
    return program == c.Minimal ? "Two panes" : "Trevlo";
}

std::string NameOf(const TContext& c, const std::string& program, std::size_t width = 0)
{
    std::string name = program == c.Minimal ? std::string("minimal Qt program") : program;
    if (width > 0 && name.size() > width)
        name = "..." + name.substr(name.size() - width + 3);
    return name;
}

// Idle RSS of each program with no JACK server to reach, medians of rounds taking turns.
std::map<std::string, double> IdleRss(const TContext& c, const std::vector<std::string>& programs)
{
    std::map<std::string, std::vector<double>> rss;
    for (int round = -1; round < c.Options.Rounds; ++round)
        for (const std::string& program : programs) {
            TRun run(c.Scratch, program, c.Display, {}, {},
                     {"JACK_DEFAULT_SERVER=trevlo-pane-bench-none"}, false);
            if (!c.X->Find(run.Pid(), TitleOf(c, program), Clock::now() + std::chrono::seconds(20)))
                continue;
            std::this_thread::sleep_for(Settle);
            // The first round only brings the libraries into the page cache.
            if (round >= 0)
                rss[program].push_back(MiB(bench::RssKiB(run.Pid())));
        }
    std::map<std::string, double> medians;
    std::printf("idle RSS, median of %d starts each, taking turns, no JACK server\n",
                c.Options.Rounds);
    const double minimal = Median(rss[c.Minimal]);
    for (const std::string& program : programs) {
        medians[program] = Median(rss[program]);
        std::printf("  %-56s %8.1f MiB  %5.2f x the minimal program\n",
                    NameOf(c, program, 56).c_str(), medians[program], medians[program] / minimal);
    }
    std::fflush(stdout);
    return medians;
}

void WriteDump(const fs::path& file, std::size_t mib)
{
    std::ofstream out(file, std::ios::binary);
    std::vector<std::uint8_t> message(MessageBytes);
    for (std::size_t n = 0; n < Messages(mib); ++n) {
        FillMessage(message.data(), n);
        out.write(reinterpret_cast<const char*>(message.data()),
                  static_cast<std::streamsize>(message.size()));
    }
}

// Waits until the probe has seen the pane show bytes, the window said it could not load, or
// nothing changed for 30 s.
void AwaitShown(TRun& run, const std::string& pane, long long bytes)
{
    long long lastChange = NowMs();
    long long last = -1;
    const auto refused = [&] {
        const std::string status = run.Log().LastStatus();
        return !status.empty() && status.find("succesfully") == std::string::npos;
    };
    while (!run.Log().ShownAt(pane, bytes) && !refused() && NowMs() - lastChange < 30000 &&
           kill(run.Pid(), 0) == 0) {
        run.Log().Poll();
        if (run.Log().Shown(pane) != last) {
            last = run.Log().Shown(pane);
            lastChange = NowMs();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void Loads(const TContext& c, const std::vector<std::string>& programs,
           const std::map<std::string, double>& idle)
{
    const std::size_t mib = c.Options.LoadMiB;
    const fs::path file = c.Scratch / "load.syx";
    WriteDump(file, mib);
    const auto bytes = static_cast<long long>(Messages(mib) * MessageBytes);
    // The pane's text: three characters a byte and a line break a line (84 bytes a line, a
    // line ending after each F7).
    const long long linesPerMessage = (MessageBytes + 83) / 84;
    const double textMiB =
        static_cast<double>(bytes * 3 + static_cast<long long>(Messages(mib)) * linesPerMessage) /
        (1 << 20);
    std::printf(
        "\n%zu MiB .syx (%.1f MiB of text) into the outgoing pane; RSS over the idle window\n", mib,
        textMiB);
    std::printf("  %-44s %-13s %10s %10s %8s %10s %8s\n", "", "", "to shown", "peak MiB", "x text",
                "after MiB", "x text");
    for (const std::string& program : programs)
        for (const bool viaDialog : {false, true}) {
            if (viaDialog && program == c.Minimal)
                continue;
            const std::vector<std::string> args =
                viaDialog ? std::vector<std::string>{} : std::vector<std::string>{file.string()};
            std::vector<std::string> env{"JACK_DEFAULT_SERVER=trevlo-pane-bench-none"};
            const fs::path go = c.Scratch / "go";
            fs::remove(go);
            if (viaDialog) {
                env.push_back("PANE_PROBE_OPEN=" + file.string());
                env.push_back("PANE_PROBE_GO=" + go.string());
            }
            TRun run(c.Scratch, program, c.Display, c.Probe, args, env, false);
            double base = idle.at(program);
            long long from = run.StartMs();
            if (viaDialog) {
                if (!c.X->Find(run.Pid(), TitleOf(c, program),
                               Clock::now() + std::chrono::seconds(20)))
                    continue;
                // The probe brings up the dialog and waits with it for the go file: the idle
                // figure is the window's with its dialog up, once the splash has gone.
                std::this_thread::sleep_for(Settle);
                while (!run.Log().DialogAt() && NowMs() - run.StartMs() < 30000) {
                    run.Log().Poll();
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                base = MiB(bench::RssKiB(run.Pid()));
                std::ofstream("/proc/" + std::to_string(run.Pid()) + "/clear_refs") << "5";
                std::ofstream{go};
                while (!run.Log().OpenedAt() && NowMs() - run.StartMs() < 60000) {
                    run.Log().Poll();
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                if (!run.Log().OpenedAt())
                    continue;
                from = *run.Log().OpenedAt();
            }
            AwaitShown(run, "SXMemo", bytes);
            const auto shown = run.Log().ShownAt("SXMemo", bytes);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const double peak = MiB(bench::StatusKiB(run.Pid(), "VmHWM:")) - base;
            const double after = MiB(bench::RssKiB(run.Pid())) - base;
            const std::string how = viaDialog ? "File > Open" : "command line";
            if (shown)
                std::printf("  %-44s %-13s %8.2f s %10.1f %8.2f %10.1f %8.2f\n",
                            NameOf(c, program, 44).c_str(), how.c_str(),
                            static_cast<double>(*shown - from) / 1000.0, peak, peak / textMiB,
                            after, after / textMiB);
            else
                std::printf("  %-44s %-13s not shown whole: %lld of %lld bytes; status: %s\n",
                            NameOf(c, program, 44).c_str(), how.c_str(), run.Log().Shown("SXMemo"),
                            bytes, run.Log().LastStatus().c_str());
            std::fflush(stdout);
        }
    fs::remove(file);
}

void Captures(const TContext& c, const std::vector<std::string>& windows)
{
    TSender sender(c.Options.PerPeriod);
    if (!sender.Ok()) {
        std::printf("\ncaptures: the sender could not join JACK server %s\n", c.JackServer.c_str());
        return;
    }
    std::printf("\ncaptures through jackd2 (dummy, 48 kHz, period 256), %d x 4,000-byte SysEx a "
                "period, into \"Trevlo Input\"\n",
                c.Options.PerPeriod);
    std::printf("  %-34s %6s %9s %9s %9s %9s %11s %8s %7s %11s\n", "", "MiB", "idle MiB",
                "peak MiB", "RSS/byte", "shown s", "stall ms", ">50 ms", "xruns", "lost");
    for (const std::string& window : windows)
        for (const std::size_t mib : c.Options.CaptureMiB) {
            TRun run(c.Scratch, window, c.Display, c.Probe, {},
                     {"JACK_DEFAULT_SERVER=" + c.JackServer}, true);
            const xcb_window_t x =
                c.X->Find(run.Pid(), "Trevlo", Clock::now() + std::chrono::seconds(20));
            if (!x || !sender.ConnectTo(":Trevlo Input", Clock::now() + std::chrono::seconds(20))) {
                std::printf("  %-34s %6zu the window or its input did not show\n",
                            NameOf(c, window, 34).c_str(), mib);
                continue;
            }
            std::this_thread::sleep_for(Settle);
            const long idle = bench::RssKiB(run.Pid());
            std::ofstream("/proc/" + std::to_string(run.Pid()) + "/clear_refs") << "5";
            const auto bytes = static_cast<long long>(Messages(mib) * MessageBytes);
            sender.Start(Messages(mib));
            // Pinged until the pane shows the capture whole, or nothing more was shown for 3 s
            // after the last byte: JACK drops the periods of a client that was late (xruns).
            long long lastChange = NowMs();
            long long lastShown = -1;
            int over50 = 0;
            const long long stall = c.X->PingWhile(
                x,
                [&] {
                    run.Log().Poll();
                    if (run.Log().Shown("SXInput") != lastShown) {
                        lastShown = run.Log().Shown("SXInput");
                        lastChange = NowMs();
                    }
                    return run.Log().ShownAt("SXInput", bytes).has_value() ||
                           (sender.Done() &&
                            NowMs() - std::max(lastChange, sender.LastMs()) > 3000) ||
                           kill(run.Pid(), 0) != 0;
                },
                over50);
            const long long shownBytes = run.Log().Shown("SXInput");
            const auto shown = run.Log().ShownAt("SXInput", shownBytes);
            const long peak = bench::StatusKiB(run.Pid(), "VmHWM:");
            const bool done = sender.Done();
            sender.Stop();
            const std::string name = NameOf(c, window, 34);
            if (!done || !shown) {
                std::printf("  %-34s %6zu the sender could not send it all, or nothing showed\n",
                            name.c_str(), mib);
                continue;
            }
            std::printf("  %-34s %6zu %9.1f %9.1f %9.2f %9.3f %11lld %8d %7d %11lld\n",
                        name.c_str(), mib, MiB(idle), MiB(peak),
                        static_cast<double>(peak - idle) * 1024.0 / static_cast<double>(bytes),
                        static_cast<double>(*shown - sender.LastMs()) / 1000.0, stall, over50,
                        sender.Xruns(), bytes - shownBytes);
            std::fflush(stdout);
        }
    std::printf("  (lost: bytes sent that the pane never showed; JACK drops what a client that was "
                "late in a period (an xrun) wrote or should have read)\n");
}

TOptions ParseOptions(int argc, char** argv)
{
    TOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--sizes" && more)
            o.CaptureMiB = SizeList(argv[++i]);
        else if (a == "--load" && more)
            o.LoadMiB = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--per-period" && more)
            o.PerPeriod = std::max(1, std::atoi(argv[++i]));
        else if (a == "--pings")
            Verbose = true;
        else if (a == "--rounds" && more)
            o.Rounds = std::max(1, std::atoi(argv[++i]));
        else
            o.Windows.push_back(fs::absolute(a).string());
    }
    if (o.Windows.empty())
        o.Windows.push_back(TREVLO_PATH);
    return o;
}

// JACK servers keep their registry in /dev/shm, where jackd2 allows eight on a machine: a
// namespace of our own with a private /dev/shm keeps the benchmark's server out of that count.
void InPrivateShm(int argc, char** argv)
{
    if (std::getenv("TREVLO_BENCH_PRIVATE_SHM"))
        return;
    setenv("TREVLO_BENCH_PRIVATE_SHM", "1", 1);
    std::vector<std::string> args{"unshare", "--mount", "--propagation", "private"};
    if (getuid() != 0)
        args.emplace_back("--map-root-user");
    if (std::system((std::string("unshare --mount") + (getuid() ? " --map-root-user" : "") +
                     " true 2>/dev/null")
                        .c_str()) != 0)
        return;
    for (const char* s :
         {"sh", "-c", "mount -t tmpfs -o mode=1777,size=1g tmpfs /dev/shm && exec \"$0\" \"$@\""})
        args.emplace_back(s);
    args.emplace_back(fs::canonical("/proc/self/exe").string());
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    std::vector<char*> argvOut;
    for (std::string& s : args)
        argvOut.push_back(s.data());
    argvOut.push_back(nullptr);
    execvp("unshare", argvOut.data());
}

} // namespace

int main(int argc, char** argv)
{
    InPrivateShm(argc, argv);
    TContext c;
    c.Options = ParseOptions(argc, argv);
    c.Probe = PANE_PROBE_PATH;
    c.Minimal = MINIMAL_PATH;
    char folder[] = "/tmp/bench_pane.XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("bench_pane: mkdtemp");
        return 1;
    }
    c.Scratch = folder;
    bench::TXvfb xvfb;
    if (!xvfb.Connection()) {
        std::fprintf(stderr, "bench_pane: could not start Xvfb\n");
        return 1;
    }
    TX x(xvfb.Connection());
    c.X = &x;
    c.Display = xvfb.Display();
    std::vector<std::string> programs{c.Minimal};
    programs.insert(programs.end(), c.Options.Windows.begin(), c.Options.Windows.end());
    std::printf("bench_pane on %s; windows under test:\n", c.Display.c_str());
    for (const std::string& w : c.Options.Windows)
        std::printf("  %s\n", w.c_str());
    std::printf("\n");

    const std::map<std::string, double> idle = IdleRss(c, programs);
    if (c.Options.LoadMiB > 0)
        Loads(c, programs, idle);
    if (!c.Options.CaptureMiB.empty()) {
        c.JackServer = "trevlo-pane-bench-" + std::to_string(getpid());
        const std::string fixture = std::string(TREVLO_FIXTURES_DIR) + "/jack-server.sh";
        const std::string jackState = (c.Scratch / "jackd").string();
        setenv("JACK_DEFAULT_SERVER", c.JackServer.c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        jack_set_error_function([](const char*) {});
        jack_set_info_function([](const char*) {});
        if (bench::Spawn({fixture, "start", c.JackServer, jackState}, {}, true) > 0) {
            int status = 0;
            wait(&status);
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                Captures(c, c.Options.Windows);
            else
                std::printf("\ncaptures: jackd did not start (%s/jackd.log)\n", jackState.c_str());
        }
        const pid_t stop = bench::Spawn({fixture, "stop", c.JackServer, jackState}, {}, true);
        waitpid(stop, nullptr, 0);
    }
    fs::remove_all(c.Scratch);
    return 0;
}
