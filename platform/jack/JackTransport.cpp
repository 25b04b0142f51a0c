#include "JackTransport.h"

#include "DeviceName.h"
#include "JackByteRing.h"
#include "JackPortNames.h"
#include "MidiFramer.h"
#include "MidiService.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/session.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <semaphore.h>
#include <thread>

namespace trevlo::jack {
namespace {

using midisvc::InputSink;
using midisvc::SendResult;
using midisvc::TransportPort;
using Clock = std::chrono::steady_clock;

constexpr std::size_t MaxEndpoints = 16;
// Several periods of the fullest port buffer (32 KB), so that the sender can stay a few
// periods ahead of the server.
constexpr std::size_t OutputRingBytes = 256 * 1024;
// A SysEx chunk is cut to fill the rest of a period's buffer only when the rest is worth it.
constexpr std::size_t MinSplitBytes = 64;
constexpr std::size_t RecordHeaderBytes = 3; // 16-bit length, flags
// Events written per second and port. A port buffer takes ~2,700 short messages in one
// period, far more than a receiver's queue (ours holds 1,024 events) takes before its thread
// has run on a busy machine. At 8,000 a second (eight times a MIDI cable) that queue holds
// 128 ms of a burst whatever the period; SysEx chunks are few and big, so this costs them
// nothing.
constexpr std::uint64_t MaxEventsPerSecond = 8000;
constexpr auto RetryInterval = std::chrono::seconds(1);
// PipeWire's JACK takes whatever fits in the port buffer and then drops everything beyond
// about 32 KB of one period, without an error; 28,000 bytes a period (events and their
// headers) arrived whole at every quantum we tried, at no loss of speed. jackd2 carries the
// whole buffer, and its own answers (free room, a refused reserve) are the limit there.
constexpr std::size_t PipeWireBytesPerPeriod = 28000;
// What one event costs PipeWire beside its bytes: a control header and the padding to 8.
constexpr std::size_t PipeWireEventOverhead = 16;
// A missed period counts against an input that had events this recently before or after it:
// an idle port loses nothing, a dump in flight (or one that began in the gap) does.
constexpr std::uint64_t InputBusySeconds = 2;
// Misses come in bursts on a loaded machine: the user is told once the burst is over.
constexpr auto MissQuietTime = std::chrono::milliseconds(300);
// A client that joins or a link that is made holds the whole server up for a moment (jackd2
// tells every client of an xrun then): late periods this close to a change of the graph are
// no news, and one that comes just before a change waits this long to be told.
constexpr std::uint64_t GraphSettleMs = 250;
// How often the peers of our open ports are looked for even without a notice of a change.
constexpr auto PeerCheckInterval = std::chrono::milliseconds(1000);
// Clients of one name do not see each other's ports under PipeWire: each instance takes the
// first free of Trevlo, Trevlo-2, ...
constexpr int MaxClientNames = 64;
// A server killed outright may never tell its clients (PipeWire's libjack then simply stops
// calling us): with bytes waiting and no period for this long, it counts as gone.
constexpr auto SilentServerTime = std::chrono::milliseconds(700);
// The largest SysEx piece in one JACK event: tools such as jack_midi_dump show no event over
// 4,096 bytes. JACK carries SysEx in pieces (the first starts with F0, the last ends with F7).
constexpr std::size_t MaxSysexPiece = 4096;
// The peer of an open port went with its program (it quit, or was killed).
constexpr const char* PeerGoneText = "The program that owned this JACK port has closed it.";

// libjack writes its complaints (no server, server gone) to stderr; the user learns the same
// from our own texts.
void Quiet(const char*) {}

// Waits, within a bound, until pred() holds; for the short hand-overs with the JACK threads.
template <typename Pred> void WaitUntil(Pred pred, std::chrono::milliseconds most)
{
    const auto deadline = Clock::now() + most;
    while (!pred() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// A wake-up that the process callback can give without blocking.
class Wakeup
{
public:
    Wakeup() { sem_init(&sem_, 0, 0); }
    ~Wakeup() { sem_destroy(&sem_); }
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    void Post() noexcept
    {
        int value = 0;
        if (sem_getvalue(&sem_, &value) == 0 && value > 0)
            return; // a wake-up is pending already
        sem_post(&sem_);
    }
    void Wait(std::chrono::milliseconds most) noexcept
    {
        timespec until{};
        clock_gettime(CLOCK_MONOTONIC, &until);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(most).count();
        until.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
        until.tv_nsec += static_cast<long>(ns % 1'000'000'000);
        if (until.tv_nsec >= 1'000'000'000) {
            ++until.tv_sec;
            until.tv_nsec -= 1'000'000'000;
        }
        while (sem_clockwait(&sem_, CLOCK_MONOTONIC, &until) != 0 && errno == EINTR) {
        }
    }

private:
    sem_t sem_{};
};

// One open input: our port and the sink it feeds. Process side only, once published.
struct InEndpoint
{
    jack_port_t* port = nullptr;
    InputSink* sink = nullptr;
    // The other program's port we were connected from; empty for our own public port. Set
    // before the endpoint is published.
    std::string peer;
    bool peerGone = false;                   // checker side
    std::unique_ptr<std::uint8_t[]> staging; // one period's events, handed on in one piece
    std::size_t stagingSize = 0;

    // Answers the number of events the server delivered.
    jack_nframes_t Process(jack_nframes_t frames) noexcept
    {
        void* buffer = jack_port_get_buffer(port, frames);
        const jack_nframes_t count = jack_midi_get_event_count(buffer);
        if (count == 0)
            return 0;
        const auto now = Clock::now();
        std::size_t used = 0;
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0)
                continue;
            if (event.size > stagingSize - used && used > 0) {
                sink->Receive(staging.get(), used, now);
                used = 0;
            }
            if (event.size > stagingSize) {
                sink->Receive(event.buffer, event.size, now);
                continue;
            }
            std::memcpy(staging.get() + used, event.buffer, event.size);
            used += event.size;
        }
        if (used > 0)
            sink->Receive(staging.get(), used, now);
        return count;
    }
};

// One open output: our port, the ring of ready events from the sender thread, and what the
// process callback tells the sender back.
struct OutEndpoint
{
    jack_port_t* port = nullptr;
    JackByteRing ring{OutputRingBytes};
    Wakeup wakeup;
    // As for InEndpoint; peerGone once the port we send to has gone with its program: what
    // we would write then goes nowhere.
    std::string peer;
    std::atomic<bool> peerGone{false};
    // The period from which the output counts as gone: what the periods before it took from
    // the ring reached the peer while it was there, and is confirmed as left by then.
    std::atomic<std::uint64_t> goneFromPeriod{UINT64_MAX};
    // Ring position up to which every byte has left the program: written in a period that
    // has ended (published at the start of the next one).
    std::atomic<std::uint64_t> left{0};

    // Process side.
    std::size_t frontWritten = 0; // bytes of the front record already in an earlier period
    std::uint64_t endOfLastPeriod = 0;

    // Sender side.
    midisvc::MidiFramer framer{MaxSysexPiece};

    // budget: the bytes (with overhead per event) the server really carries in one period.
    // Answers whether anything was waiting to go.
    bool Process(jack_nframes_t frames, int maxEvents, std::size_t budget,
                 std::size_t overhead) noexcept
    {
        void* buffer = jack_port_get_buffer(port, frames);
        jack_midi_clear_buffer(buffer);
        const bool busy = ring.Used() > 0;
        bool changed = false;
        if (left.load(std::memory_order_relaxed) != endOfLastPeriod) {
            left.store(endOfLastPeriod, std::memory_order_release);
            changed = true;
        }
        for (int events = 0; events < maxEvents && ring.Used() >= RecordHeaderBytes; ++events) {
            std::uint8_t header[RecordHeaderBytes];
            ring.Peek(0, header, RecordHeaderBytes);
            const std::size_t length = header[0] | (static_cast<std::size_t>(header[1]) << 8);
            const bool sysex = header[2] != 0;
            const std::size_t rest = length - frontWritten;
            if (budget <= overhead)
                break;
            const std::size_t room = std::min(jack_midi_max_event_size(buffer), budget - overhead);
            std::size_t n = 0;
            if (rest <= room)
                n = rest;
            else if (sysex && room >= MinSplitBytes)
                n = room; // JACK carries SysEx in pieces: the rest goes next period
            if (n == 0)
                break; // full: what does not fit waits for the next period
            jack_midi_data_t* out = jack_midi_event_reserve(buffer, 0, n);
            if (!out)
                break; // refused: the bytes stay in the ring for the next period
            budget -= n + overhead;
            ring.Peek(RecordHeaderBytes + frontWritten, out, n);
            frontWritten += n;
            if (frontWritten < length)
                break;
            ring.Consume(RecordHeaderBytes + length);
            frontWritten = 0;
            changed = true;
        }
        endOfLastPeriod = ring.ReadPosition();
        if (changed)
            wakeup.Post();
        return busy;
    }
};

// Our client of the JACK server, shared by the transport and every endpoint opened on it:
// it lives until the last of them is gone, also after the server has stopped.
class JackClient
{
public:
    static std::shared_ptr<JackClient> Open(const std::string& wanted)
    {
        jack_client_t* client = OpenUniquelyNamed(wanted);
        if (!client)
            return nullptr;
        auto self = std::shared_ptr<JackClient>(new JackClient(client));
        jack_set_process_callback(client, &JackClient::ProcessThunk, self.get());
        jack_set_xrun_callback(client, &JackClient::XrunThunk, self.get());
        jack_set_buffer_size_callback(client, &JackClient::ResizeThunk, self.get());
        jack_on_info_shutdown(client, &JackClient::ShutdownThunk, self.get());
        self->reporter_ = std::thread([raw = self.get()] { raw->ReportMisses(); });
        // Another program's ports came or went: the device lists are out of date, and a peer
        // of ours may be gone.
        jack_set_port_registration_callback(
            client,
            [](jack_port_id_t, int, void* arg) {
                static_cast<JackClient*>(arg)->GraphChanged();
                midisvc::TellDevicesChanged();
            },
            self.get());
        jack_set_client_registration_callback(
            client,
            [](const char*, int, void* arg) {
                static_cast<JackClient*>(arg)->GraphChanged();
                midisvc::TellDevicesChanged();
            },
            self.get());
        jack_set_port_connect_callback(
            client,
            [](jack_port_id_t, jack_port_id_t, int, void* arg) {
                static_cast<JackClient*>(arg)->GraphChanged();
            },
            self.get());
        jack_set_graph_order_callback(
            client, [](void* arg) { return static_cast<JackClient*>(arg)->GraphChanged(), 0; },
            self.get());
        if (jack_activate(client) != 0)
            return nullptr; // the destructor closes the client
        self->active_ = true;
        return self;
    }

    ~JackClient()
    {
        if (reporter_.joinable()) {
            stopReporter_.store(true);
            missed_.Post();
            reporter_.join();
        }
        if (Dead()) {
            // libjack crashes when a client whose server has gone is closed (seen once a new
            // server runs): the dead client is kept, unused, for the rest of the run.
            std::lock_guard lock(GraveyardMutex());
            Graveyard().push_back(client_);
            return;
        }
        if (active_)
            jack_deactivate(client_);
        jack_client_close(client_);
    }
    JackClient(const JackClient&) = delete;
    JackClient& operator=(const JackClient&) = delete;

    [[nodiscard]] bool Dead() const noexcept { return dead_.load(std::memory_order_acquire); }
    [[nodiscard]] bool PipeWire() const noexcept { return budget_ != SIZE_MAX; }
    [[nodiscard]] std::uint64_t Periods() const noexcept { return periods_.load(); }
    // The server has stopped calling us although we wait to send: treated as its end.
    void GiveUpOnSilentServer() noexcept
    {
        if (!Dead())
            Shutdown();
    }
    [[nodiscard]] jack_client_t* Handle() const noexcept { return client_; }
    [[nodiscard]] const std::string& Name() const noexcept { return name_; }

    // A port name of ours not taken yet: base, else "base 2", "base 3", ...
    [[nodiscard]] std::string FreePortName(const std::string& base) const
    {
        for (int n = 1;; ++n) {
            std::string shortName = n == 1 ? base : base + " " + std::to_string(n);
            if (!jack_port_by_name(client_, (name_ + ":" + shortName).c_str()))
                return shortName;
        }
    }

    [[nodiscard]] bool Add(InEndpoint* endpoint) { return Claim(ins_, endpoint); }
    [[nodiscard]] bool Add(OutEndpoint* endpoint) { return Claim(outs_, endpoint); }
    // Once they return, neither JACK thread touches the endpoint any more.
    void Remove(InEndpoint* endpoint) { Release(ins_, endpoint); }
    void Remove(OutEndpoint* endpoint) { Release(outs_, endpoint); }

private:
    // Never destroyed: a transport in a static service is destroyed at exit, after them.
    static std::vector<jack_client_t*>& Graveyard()
    {
        static auto* clients = new std::vector<jack_client_t*>;
        return *clients;
    }
    static std::mutex& GraveyardMutex()
    {
        static auto* mutex = new std::mutex;
        return *mutex;
    }

    explicit JackClient(jack_client_t* client)
        : client_(client), name_(jack_get_client_name(client)), rate_(jack_get_sample_rate(client)),
          realtime_(jack_is_realtime(client) != 0)
    {
        if (std::string_view(jack_get_version_string()).find("PipeWire") !=
            std::string_view::npos) {
            budget_ = std::min(PipeWireBytesPerPeriod,
                               jack_port_type_get_buffer_size(client, JACK_DEFAULT_MIDI_TYPE));
            overhead_ = PipeWireEventOverhead;
        }
    }

    // jackd2 gives a taken name a suffix ("Trevlo-01"); PipeWire hands out the same name again,
    // and then neither client sees the other's ports.
    static jack_client_t* OpenUniquelyNamed(const std::string& wanted)
    {
        for (int n = 1; n <= MaxClientNames; ++n) {
            const std::string name = n == 1 ? wanted : wanted + "-" + std::to_string(n);
            jack_status_t status{};
            jack_client_t* client = jack_client_open(name.c_str(), JackNoStartServer, &status);
            if (!client)
                return nullptr;
            if (!NameTakenByAnother(client))
                return client;
            jack_client_close(client);
        }
        return nullptr;
    }

    static bool NameTakenByAnother(jack_client_t* client)
    {
        const char* name = jack_get_client_name(client);
        char* own = jack_client_get_uuid(client);
        char* found = jack_get_uuid_for_client_name(client, name);
        const bool other = own && found && std::strcmp(own, found) != 0;
        jack_free(found);
        jack_free(own);
        if (other)
            return true;
        // Ports of that name that are not ours belong to a namesake.
        bool foreign = false;
        if (const char** ports =
                jack_get_ports(client, (std::string("^") + name + ":").c_str(), nullptr, 0)) {
            for (const char** p = ports; *p && !foreign; ++p) {
                jack_port_t* port = jack_port_by_name(client, *p);
                foreign = port && !jack_port_is_mine(client, port);
            }
            jack_free(ports);
        }
        return foreign;
    }

    template <typename T> bool Claim(std::array<std::atomic<T*>, MaxEndpoints>& slots, T* endpoint)
    {
        std::lock_guard lock(mutex_);
        for (auto& slot : slots) {
            if (!slot.load()) {
                slot.store(endpoint);
                return true;
            }
        }
        return false;
    }

    template <typename T>
    void Release(std::array<std::atomic<T*>, MaxEndpoints>& slots, T* endpoint)
    {
        {
            std::lock_guard lock(mutex_);
            for (auto& slot : slots) {
                if (slot.load() == endpoint)
                    slot.store(nullptr);
            }
        }
        // A period or a shutdown notice that read the slot before it was cleared may still
        // be working with the endpoint: let it finish.
        const std::uint64_t seen = periods_.load();
        if (inProcess_.load())
            WaitUntil([&] { return periods_.load() != seen || Dead(); },
                      std::chrono::milliseconds(2000));
        WaitUntil([&] { return inShutdown_.load() == 0; }, std::chrono::milliseconds(2000));
    }

    static int ProcessThunk(jack_nframes_t frames, void* arg) noexcept
    {
        static_cast<JackClient*>(arg)->Process(frames);
        return 0;
    }

    // PipeWire's frame time jumps when the quantum changes, with nothing skipped.
    static int ResizeThunk(jack_nframes_t, void* arg) noexcept
    {
        static_cast<JackClient*>(arg)->resized_.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }

    static int XrunThunk(void* arg) noexcept
    {
        static_cast<JackClient*>(arg)->xruns_.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }

    // On libjack's notification thread: the graph of the server changed.
    void GraphChanged() noexcept
    {
        graphChanges_.fetch_add(1, std::memory_order_relaxed);
        missed_.Post(); // the checker looks for the peers
    }

    // The real-time thread: no lock, no allocation, no waiting.
    //
    // Two things look alike from here and mean different things. A gap in the server's frame
    // time between two periods of ours: the server ran periods without us (we were starved or
    // stopped), so what came for us then is gone, and what a late period of ours wrote may
    // be. An xrun with no such gap: the server as a whole waited for a slow client and then
    // went on with us; nothing of ours was lost, the slow client may have lost its own.
    void Process(jack_nframes_t frames) noexcept
    {
        inProcess_.store(true);
        const auto began = Clock::now();
        std::uint64_t xruns = 0;
        const std::uint64_t skipped = SkippedPeriods(frames, xruns);
        const auto perPeriod = static_cast<int>(std::max<std::uint64_t>(
            4, frames * MaxEventsPerSecond / std::max<jack_nframes_t>(rate_, 1)));
        bool inputOpen = false;
        jack_nframes_t inputEvents = 0;
        for (auto& slot : ins_) {
            if (InEndpoint* endpoint = slot.load()) {
                inputOpen = true;
                inputEvents += endpoint->Process(frames);
            }
        }
        bool sending = false;
        for (auto& slot : outs_) {
            if (OutEndpoint* endpoint = slot.load())
                sending = endpoint->Process(frames, perPeriod, budget_, overhead_) || sending;
        }
        const std::uint64_t busyFrames = InputBusySeconds * rate_;
        const bool inputBusy = inputOpen && (inputEvents > 0 || sinceInput_ <= busyFrames);
        std::uint64_t receiving = 0;
        if (skipped > 0 && inputOpen) {
            if (inputBusy)
                receiving = skipped;
            else
                pendingReceiving_ += skipped; // counts if a stream turns up right after it
            sincePending_ = 0;
        } else if (pendingReceiving_ > 0) {
            if (inputEvents > 0) {
                receiving = pendingReceiving_;
                pendingReceiving_ = 0;
            } else if ((sincePending_ += frames) > busyFrames) {
                pendingReceiving_ = 0; // nothing was flowing: nothing was lost
            }
        }
        if (inputEvents > 0)
            sinceInput_ = 0;
        else if (sinceInput_ < UINT64_MAX - frames)
            sinceInput_ += frames;
        // Output bytes stay in our ring while we are not called: only what a period of ours
        // wrote while it ran past its end can be lost to the periods skipped after it.
        const std::uint64_t whileSending = skipped > 0 && lateWrite_ ? skipped : 0;
        const std::uint64_t late =
            ServerLate(frames, skipped == 0 ? xruns : 0, sending || sendingBefore_ || inputBusy);
        if (receiving > 0 || whileSending > 0) {
            midisvc::CountMissedPeriods("JACK", receiving, whileSending, realtime_);
            misses_.fetch_add(1);
            missed_.Post();
        }
        if (late > 0)
            midisvc::CountLatePeriods("JACK", late, realtime_);
        sendingBefore_ = sending;
        const auto took =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - began).count();
        lateWrite_ =
            sending && static_cast<std::uint64_t>(took) * std::max<jack_nframes_t>(rate_, 1) >
                           std::uint64_t{frames} * 1'000'000'000u;
        inProcess_.store(false);
        periods_.fetch_add(1);
    }

    // Late periods of the whole server while we were busy, told once they are GraphSettleMs
    // old with no change of the graph around them.
    std::uint64_t ServerLate(jack_nframes_t frames, std::uint64_t xruns, bool busy) noexcept
    {
        const std::uint64_t settle = GraphSettleMs * rate_ / 1000;
        const std::uint64_t changes = graphChanges_.load(std::memory_order_relaxed);
        if (changes != graphChangesSeen_) {
            graphChangesSeen_ = changes;
            sinceGraphChange_ = 0;
            pendingLate_ = 0;
        } else if (sinceGraphChange_ < UINT64_MAX - frames) {
            sinceGraphChange_ += frames;
        }
        if (xruns > 0 && busy && sinceGraphChange_ > settle) {
            if (pendingLate_ == 0)
                sinceLate_ = 0;
            pendingLate_ += xruns;
        }
        if (pendingLate_ == 0 || (sinceLate_ += frames) <= settle)
            return 0;
        const std::uint64_t late = pendingLate_;
        pendingLate_ = 0;
        return late;
    }

    // Periods the server ran without us: a gap in its frame time. xruns: those it told of
    // since our last period (it tells every client, whoever was late).
    std::uint64_t SkippedPeriods(jack_nframes_t frames, std::uint64_t& newXruns) noexcept
    {
        const jack_nframes_t start = jack_last_frame_time(client_);
        std::uint64_t gap = 0;
        const std::uint64_t resized = resized_.load(std::memory_order_relaxed);
        if (resized != resizedSeen_) {
            resizedSeen_ = resized;
            lastFrames_ = 0;
        }
        if (lastFrames_ > 0) {
            // Unsigned: the frame time wraps; a step back (a restarted clock) is no gap.
            const jack_nframes_t ahead = start - (lastStart_ + lastFrames_);
            if (ahead > 0 && ahead < 0x80000000u)
                gap = (ahead + lastFrames_ - 1) / lastFrames_;
        }
        lastStart_ = start;
        lastFrames_ = frames;
        const std::uint64_t xruns = xruns_.load(std::memory_order_relaxed);
        newXruns = xruns - xrunsSeen_;
        xrunsSeen_ = xruns;
        return gap;
    }

    // A thread of ours, not the real-time one, tells the user once a burst of misses is over.
    // It also looks for the peers of our ports after every change of the graph, and now and
    // then: a program that quit or was killed takes its ports with it, and our port that was
    // connected to one then feeds nothing, or waits for nothing, without a word from JACK.
    void ReportMisses() noexcept
    {
        std::uint64_t announced = 0;
        std::uint64_t changesChecked = 0;
        auto checkedAt = Clock::now();
        while (!stopReporter_.load()) {
            missed_.Wait(std::chrono::milliseconds(PeerCheckInterval));
            if (stopReporter_.load())
                return;
            const std::uint64_t changes = graphChanges_.load();
            if (changes != changesChecked || Clock::now() - checkedAt >= PeerCheckInterval) {
                changesChecked = changes;
                checkedAt = Clock::now();
                CheckPeers();
            }
            if (misses_.load() == announced)
                continue;
            for (;;) {
                const std::uint64_t seen = misses_.load();
                missed_.Wait(MissQuietTime);
                if (stopReporter_.load() || misses_.load() == seen)
                    break;
            }
            announced = misses_.load();
            midisvc::AnnounceMissedPeriods();
        }
    }

    void CheckPeers() noexcept
    {
        if (Dead())
            return;
        // Under the claim lock: an endpoint cannot be released while it is looked at.
        std::lock_guard lock(mutex_);
        for (auto& slot : ins_) {
            InEndpoint* endpoint = slot.load();
            if (endpoint && !endpoint->peerGone && PeerGone(endpoint->peer)) {
                endpoint->peerGone = true;
                endpoint->sink->Fail(PeerGoneText);
            }
        }
        for (auto& slot : outs_) {
            OutEndpoint* endpoint = slot.load();
            if (endpoint && !endpoint->peerGone.load() && PeerGone(endpoint->peer)) {
                endpoint->goneFromPeriod.store(Periods() + 2);
                endpoint->peerGone.store(true);
                endpoint->wakeup.Post();
                midisvc::TellDevicesChanged(); // the sender learns of it at its next look
            }
        }
    }

    [[nodiscard]] bool PeerGone(const std::string& peer) const noexcept
    {
        return !peer.empty() && jack_port_by_name(client_, peer.c_str()) == nullptr;
    }

    static void ShutdownThunk(jack_status_t, const char*, void* arg) noexcept
    {
        static_cast<JackClient*>(arg)->Shutdown();
    }

    // The server has gone (or dropped us). Called on a thread of libjack, and by a sender that
    // gives up on a silent server, maybe both at once: each call is counted while it runs, so
    // a closing device waits for all of them, and only the first does the work.
    void Shutdown() noexcept
    {
        inShutdown_.fetch_add(1);
        if (dead_.exchange(true, std::memory_order_acq_rel)) {
            inShutdown_.fetch_sub(1);
            return;
        }
        for (auto& slot : ins_) {
            if (InEndpoint* endpoint = slot.load())
                endpoint->sink->Fail(ServerGoneText);
        }
        for (auto& slot : outs_) {
            if (OutEndpoint* endpoint = slot.load())
                endpoint->wakeup.Post();
        }
        midisvc::TellDevicesChanged();
        inShutdown_.fetch_sub(1);
    }

    jack_client_t* client_;
    std::string name_;
    jack_nframes_t rate_;
    bool realtime_;
    std::size_t budget_ = SIZE_MAX; // bytes one output port carries in a period
    std::size_t overhead_ = 0;
    bool active_ = false;
    // Process side: the continuity of the server's frame time.
    jack_nframes_t lastStart_ = 0;
    jack_nframes_t lastFrames_ = 0;
    std::uint64_t xrunsSeen_ = 0;
    std::uint64_t resizedSeen_ = 0;
    bool lateWrite_ = false; // the last period wrote events and ran past its end
    std::uint64_t graphChangesSeen_ = 0;
    std::uint64_t sinceGraphChange_ = 0;        // frames
    std::uint64_t pendingLate_ = 0;             // late periods waiting for the graph to settle
    std::uint64_t sinceLate_ = 0;               // frames since the first of them
    std::uint64_t sinceInput_ = UINT64_MAX / 2; // frames since an input last had events
    bool sendingBefore_ = false;
    std::uint64_t pendingReceiving_ = 0; // missed while the inputs were quiet
    std::uint64_t sincePending_ = 0;
    std::atomic<std::uint64_t> xruns_{0};
    std::atomic<std::uint64_t> resized_{0};
    std::atomic<std::uint64_t> misses_{0};
    std::atomic<std::uint64_t> graphChanges_{0};
    Wakeup missed_;
    std::thread reporter_;
    std::atomic<bool> stopReporter_{false};
    std::mutex mutex_; // slot claims among the threads that open and close
    std::array<std::atomic<InEndpoint*>, MaxEndpoints> ins_{};
    std::array<std::atomic<OutEndpoint*>, MaxEndpoints> outs_{};
    std::atomic<bool> dead_{false};
    std::atomic<bool> inProcess_{false};
    std::atomic<int> inShutdown_{0}; // Shutdown calls running
    std::atomic<std::uint64_t> periods_{0};
};

// One port of our client, held by an open device: taken off the process callback and
// unregistered (while the server lives) when the device lets it go.
template <class Endpoint> struct JackPortHold
{
    JackPortHold(std::shared_ptr<JackClient> c, std::unique_ptr<Endpoint> e)
        : client(std::move(c)), endpoint(std::move(e))
    {}
    ~JackPortHold()
    {
        client->Remove(endpoint.get());
        if (!client->Dead())
            jack_port_unregister(client->Handle(), endpoint->port);
    }
    JackPortHold(const JackPortHold&) = delete;
    JackPortHold& operator=(const JackPortHold&) = delete;

    std::shared_ptr<JackClient> client;
    std::unique_ptr<Endpoint> endpoint;
};

class JackInput final : public midisvc::TransportInput
{
public:
    JackInput(std::shared_ptr<JackClient> client, std::unique_ptr<InEndpoint> endpoint)
        : hold_(std::move(client), std::move(endpoint))
    {}

private:
    JackPortHold<InEndpoint> hold_;
};

class JackOutput final : public midisvc::TransportOutput
{
public:
    JackOutput(std::shared_ptr<JackClient> client, std::unique_ptr<OutEndpoint> endpoint)
        : hold_(std::move(client), std::move(endpoint))
    {}

    SendResult Send(const std::uint8_t* bytes, std::size_t count) noexcept override
    {
        if (Failed())
            return {0, true};
        OutEndpoint& out = *hold_.endpoint;
        if (out.peerGone.load(std::memory_order_acquire))
            return {0, false}; // nothing more goes into nowhere; the failure follows
        const std::uint64_t before = out.ring.WritePosition();
        std::size_t taken = 0;
        std::uint64_t fedWritten = fed_;
        while (taken < count) {
            // An event's bytes are taken only once the event is in the ring: nothing taken
            // over waits in the framer but the first bytes of a message not yet complete.
            const midisvc::MidiFramer::Step step = out.framer.Next(bytes + taken, count - taken);
            const midisvc::MidiEvent& e = step.event;
            if (e.Size() > 0) {
                const std::uint8_t header[RecordHeaderBytes] = {
                    static_cast<std::uint8_t>(e.Size() & 0xFF),
                    static_cast<std::uint8_t>(e.Size() >> 8),
                    static_cast<std::uint8_t>(e.kind == midisvc::MidiEvent::Kind::Sysex ? 1 : 0)};
                if (!out.ring.Write(header, RecordHeaderBytes, e.Data(), e.Size()))
                    break; // full: the rest waits for room
            }
            out.framer.Take(step);
            taken += step.used;
            fed_ += step.used;
            if (e.Size() > 0)
                fedWritten = fed_;
            if (e.kind == midisvc::MidiEvent::Kind::None)
                break;
        }
        if (out.ring.WritePosition() != before) {
            try {
                marks_.push_back({out.ring.WritePosition(), fedWritten});
            } catch (...) {
                // Without the mark the count of bytes left only lags behind.
            }
        }
        return {taken, false};
    }

    std::optional<std::uint64_t> BytesLeft() noexcept override
    {
        const std::uint64_t left = hold_.endpoint->left.load(std::memory_order_acquire);
        while (!marks_.empty() && marks_.front().ringEnd <= left) {
            fedLeft_ = marks_.front().fed;
            marks_.pop_front();
        }
        return fedLeft_;
    }

    void WaitWritable(std::chrono::milliseconds most) noexcept override
    {
        JackClient& client = *hold_.client;
        if (Failed())
            return;
        hold_.endpoint->wakeup.Wait(most);
        const auto now = Clock::now();
        const std::uint64_t periods = client.Periods();
        // Bytes the last period took are not confirmed until the next one runs: a ring that
        // is empty is no reason to stop watching while that confirmation is still owed.
        const OutEndpoint& out = *hold_.endpoint;
        const bool owed = out.ring.Used() > 0 ||
                          out.left.load(std::memory_order_acquire) != out.ring.WritePosition();
        if (periods != periodsSeen_ || !owed) {
            periodsSeen_ = periods;
            periodSeenAt_ = now;
        } else if (now - periodSeenAt_ > SilentServerTime) {
            client.GiveUpOnSilentServer();
        }
    }

    bool Drained() noexcept override
    {
        if (Failed())
            return true; // nothing will leave any more; the failure is reported by Send
        OutEndpoint& out = *hold_.endpoint;
        return out.left.load(std::memory_order_acquire) == out.ring.WritePosition();
    }

    bool Failed() const noexcept override { return hold_.client->Dead() || PeerGone(); }

    std::string ErrorText() const override
    {
        if (hold_.client->Dead())
            return ServerGoneText;
        if (PeerGone())
            return PeerGoneText;
        return "The JACK output could not send the data.";
    }

private:
    [[nodiscard]] bool PeerGone() const noexcept
    {
        const OutEndpoint& out = *hold_.endpoint;
        return out.peerGone.load(std::memory_order_acquire) &&
               hold_.client->Periods() >= out.goneFromPeriod.load(std::memory_order_acquire);
    }

    struct LeftMark
    {
        std::uint64_t ringEnd = 0; // ring position after the events of ...
        std::uint64_t fed = 0;     // ... this many bytes fed
    };
    JackPortHold<OutEndpoint> hold_;
    std::uint64_t periodsSeen_ = 0;
    Clock::time_point periodSeenAt_ = Clock::now();
    // Sender thread only.
    std::uint64_t fed_ = 0;
    std::uint64_t fedLeft_ = 0;
    std::deque<LeftMark> marks_;
};

class JackTransport final : public midisvc::MidiTransport
{
public:
    explicit JackTransport(std::string clientName) : wanted_(std::move(clientName))
    {
        static std::once_flag quiet;
        std::call_once(quiet, [] {
            jack_set_error_function(&Quiet);
            jack_set_info_function(&Quiet);
        });
    }

    std::string_view Kind() const noexcept override { return "JACK"; }

    std::vector<TransportPort> Inputs() override
    {
        return List(JackPortIsOutput, OwnInputName(wanted_));
    }
    std::vector<TransportPort> Outputs() override
    {
        return List(JackPortIsInput, OwnOutputName(wanted_));
    }

    std::unique_ptr<midisvc::TransportInput> OpenInput(const TransportPort& port, InputSink& sink,
                                                       std::string& error) override
    {
        const auto client = Client();
        if (!client) {
            error = NoServerText;
            return nullptr;
        }
        auto endpoint = std::make_unique<InEndpoint>();
        endpoint->sink = &sink;
        if (!port.own) {
            endpoint->peer = port.key;
        }
        endpoint->stagingSize = std::max<std::size_t>(
            jack_port_type_get_buffer_size(client->Handle(), JACK_DEFAULT_MIDI_TYPE), 4096);
        endpoint->staging = std::make_unique<std::uint8_t[]>(endpoint->stagingSize);
        if (!Attach(*client, *endpoint, OwnInputName(wanted_), JackPortIsInput, error))
            return nullptr;
        jack_port_t* ours = endpoint->port;
        auto input = std::make_unique<JackInput>(client, std::move(endpoint));
        if (!port.own && !Connect(*client, port.key, std::string(jack_port_name(ours)), error))
            return nullptr;
        return input;
    }

    std::unique_ptr<midisvc::TransportOutput> OpenOutput(const TransportPort& port,
                                                         std::string& error) override
    {
        const auto client = Client();
        if (!client) {
            error = NoServerText;
            return nullptr;
        }
        auto endpoint = std::make_unique<OutEndpoint>();
        if (!port.own) {
            endpoint->peer = port.key;
        }
        if (!Attach(*client, *endpoint, OwnOutputName(wanted_), JackPortIsOutput, error))
            return nullptr;
        jack_port_t* ours = endpoint->port;
        auto output = std::make_unique<JackOutput>(client, std::move(endpoint));
        if (!port.own && !Connect(*client, std::string(jack_port_name(ours)), port.key, error))
            return nullptr;
        if (!port.own)
            AwaitLink(*client, ours, port.key);
        return output;
    }

private:
    // The live client, reaching for the server when there is none; nullptr without a server.
    std::shared_ptr<JackClient> Client()
    {
        std::lock_guard lock(mutex_);
        if (client_ && !client_->Dead())
            return client_;
        client_.reset(); // a dead client stays with the devices still open on it
        const auto now = Clock::now();
        if (tried_ && now - lastTry_ < RetryInterval)
            return nullptr;
        tried_ = true;
        lastTry_ = now;
        client_ = JackClient::Open(wanted_);
        return client_;
    }

    std::vector<TransportPort> List(unsigned long peerFlags, const std::string& ownName)
    {
        const auto client = Client();
        if (!client)
            return {};
        std::vector<JackPortInfo> peers;
        if (const char** names =
                jack_get_ports(client->Handle(), nullptr, JACK_DEFAULT_MIDI_TYPE, peerFlags)) {
            for (const char** name = names; *name; ++name) {
                jack_port_t* port = jack_port_by_name(client->Handle(), *name);
                // Ours by identity, not by name: another instance's name may start alike.
                if (port && jack_port_is_mine(client->Handle(), port))
                    continue;
                JackPortInfo info;
                info.fullName = *name;
                if (port) {
                    info.physical = (jack_port_flags(port) & JackPortIsPhysical) != 0;
                    if (info.physical)
                        info.aliases = Aliases(port);
                }
                peers.push_back(std::move(info));
            }
            jack_free(names);
        }
        // The server lists ports in the order they were made; sorted, the list is the same
        // whatever order the programs started in.
        std::sort(peers.begin(), peers.end(),
                  [](const auto& a, const auto& b) { return a.fullName < b.fullName; });
        const auto names = JackDeviceNames(peers);
        std::vector<TransportPort> ports;
        ports.push_back({ownName, {}, true});
        for (std::size_t i = 0; i < peers.size(); ++i)
            ports.push_back({names[i], peers[i].fullName, false});
        return ports;
    }

    static std::vector<std::string> Aliases(jack_port_t* port)
    {
        const auto size = static_cast<std::size_t>(jack_port_name_size());
        std::vector<char> first(size), second(size);
        char* both[2] = {first.data(), second.data()};
        const int count = jack_port_get_aliases(port, both);
        std::vector<std::string> aliases;
        for (int i = 0; i < count && i < 2; ++i)
            aliases.emplace_back(both[i]);
        return aliases;
    }

    // Registers the endpoint's own JACK port and hands the endpoint to the process callback;
    // on failure nothing of it is left with the server.
    template <typename Endpoint>
    static bool Attach(JackClient& client, Endpoint& endpoint, const std::string& base,
                       unsigned long flags, std::string& error)
    {
        endpoint.port = jack_port_register(client.Handle(), client.FreePortName(base).c_str(),
                                           JACK_DEFAULT_MIDI_TYPE, flags, 0);
        if (!endpoint.port) {
            error = "The JACK server refused a new MIDI port.";
            return false;
        }
        if (!client.Add(&endpoint)) {
            jack_port_unregister(client.Handle(), endpoint.port);
            endpoint.port = nullptr;
            error = "Too many JACK MIDI devices are open.";
            return false;
        }
        return true;
    }

    // PipeWire's jack_connect returns before the link carries anything, and jackd2 switches to
    // the new connections only when a period begins: what is written in the periods until then
    // is lost (the start of a dump sent at once). Waits, within a bound, until the link is
    // listed and two periods have run over it.
    static void AwaitLink(JackClient& client, jack_port_t* ours, const std::string& peer)
    {
        WaitUntil([&] { return jack_port_connected_to(ours, peer.c_str()) != 0 || client.Dead(); },
                  std::chrono::milliseconds(2000));
        const std::uint64_t periods = client.Periods();
        WaitUntil([&] { return client.Periods() >= periods + 2 || client.Dead(); },
                  std::chrono::milliseconds(1000));
    }

    static bool Connect(JackClient& client, const std::string& from, const std::string& to,
                        std::string& error)
    {
        const int result = jack_connect(client.Handle(), from.c_str(), to.c_str());
        if (result == 0 || result == EEXIST)
            return true;
        error = "The JACK port " + (from.starts_with(client.Name() + ":") ? to : from) +
                " cannot be connected: it is gone.";
        return false;
    }

    std::string wanted_;
    std::mutex mutex_;
    std::shared_ptr<JackClient> client_;
    Clock::time_point lastTry_{};
    bool tried_ = false;
};

} // namespace

std::unique_ptr<midisvc::MidiTransport> CreateJackTransport(const std::string& clientName)
{
    return std::make_unique<JackTransport>(clientName);
}

} // namespace trevlo::jack
