#include "JackClient.h"

#include "DeviceNews.h"
#include "JackTransport.h"
#include "MidiService.h"

#include <jack/session.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace trevlo::jack {

namespace {

// Events written per second and port. A port buffer takes ~2,700 short messages in one
// period, far more than a receiver's queue (ours holds 1,024 events) takes before its thread
// has run on a busy machine. At 8,000 a second (eight times a MIDI cable) that queue holds
// 128 ms of a burst whatever the period; SysEx chunks are few and big, so this costs them
// nothing.
constexpr std::uint64_t MaxEventsPerSecond = 8000;
// PipeWire's JACK takes whatever fits in the port buffer and then drops everything beyond
// about 32 KB of one period, without an error; 28,000 bytes a period (events and their
// headers) arrived whole at every quantum we tried, at no loss of speed. jackd2 carries the
// whole buffer, and its own answers (free room, a refused reserve) are the limit there.
constexpr std::size_t PipeWireBytesPerPeriod = 28000;
// What one event costs PipeWire beside its bytes: a control header and the padding to 8.
constexpr std::size_t PipeWireEventOverhead = 16;
// Misses come in bursts on a loaded machine: the user is told once the burst is over.
constexpr auto MissQuietTime = std::chrono::milliseconds(300);
// How often the peers of our open ports are looked for even without a notice of a change.
constexpr auto PeerCheckInterval = std::chrono::milliseconds(1000);
// Clients of one name do not see each other's ports under PipeWire: each instance takes the
// first free of Trevlo, Trevlo-2, ...
constexpr int MaxClientNames = 64;

// Never destroyed: a transport in a static service is destroyed at exit, after them.
std::vector<jack_client_t*>& Graveyard()
{
    static auto* clients = new std::vector<jack_client_t*>;
    return *clients;
}
std::mutex& GraveyardMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

bool NameTakenByAnother(jack_client_t* client)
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

// jackd2 gives a taken name a suffix ("Trevlo-01"); PipeWire hands out the same name again,
// and then neither client sees the other's ports.
jack_client_t* OpenUniquelyNamed(const std::string& wanted)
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

} // namespace

std::shared_ptr<JackClient> JackClient::Open(const std::string& wanted)
{
    jack_client_t* client = OpenUniquelyNamed(wanted);
    if (!client)
        return nullptr;
    auto self = std::shared_ptr<JackClient>(new JackClient(client));
    self->Listen();
    self->reporter_ = std::thread([raw = self.get()] { raw->ReportMisses(); });
    if (jack_activate(client) != 0)
        return nullptr; // the destructor closes the client
    self->active_ = true;
    return self;
}

JackClient::JackClient(jack_client_t* client)
    : client_(client), name_(jack_get_client_name(client)), rate_(jack_get_sample_rate(client)),
      watch_(rate_, jack_is_realtime(client) != 0)
{
    if (std::string_view(jack_get_version_string()).find("PipeWire") != std::string_view::npos) {
        budget_ = std::min(PipeWireBytesPerPeriod,
                           jack_port_type_get_buffer_size(client, JACK_DEFAULT_MIDI_TYPE));
        overhead_ = PipeWireEventOverhead;
    }
}

void JackClient::Listen()
{
    jack_set_process_callback(
        client_,
        [](jack_nframes_t frames, void* arg) {
            return static_cast<JackClient*>(arg)->Process(frames), 0;
        },
        this);
    jack_set_xrun_callback(
        client_, [](void* arg) { return static_cast<JackClient*>(arg)->watch_.Xrun(), 0; }, this);
    jack_set_buffer_size_callback(
        client_,
        [](jack_nframes_t, void* arg) {
            return static_cast<JackClient*>(arg)->watch_.Resized(), 0;
        },
        this);
    jack_on_info_shutdown(
        client_,
        [](jack_status_t, const char*, void* arg) { static_cast<JackClient*>(arg)->Shutdown(); },
        this);
    ListenToGraph();
}

void JackClient::ListenToGraph()
{
    // Another program's ports came or went: the device lists are out of date, and a peer of
    // ours may be gone.
    jack_set_port_registration_callback(
        client_,
        [](jack_port_id_t, int, void* arg) {
            static_cast<JackClient*>(arg)->GraphChanged();
            midisvc::TellDevicesChanged();
        },
        this);
    jack_set_client_registration_callback(
        client_,
        [](const char*, int, void* arg) {
            static_cast<JackClient*>(arg)->GraphChanged();
            midisvc::TellDevicesChanged();
        },
        this);
    jack_set_port_connect_callback(
        client_,
        [](jack_port_id_t, jack_port_id_t, int, void* arg) {
            static_cast<JackClient*>(arg)->GraphChanged();
        },
        this);
    jack_set_graph_order_callback(
        client_, [](void* arg) { return static_cast<JackClient*>(arg)->GraphChanged(), 0; }, this);
}

JackClient::~JackClient()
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

std::string JackClient::FreePortName(const std::string& base) const
{
    for (int n = 1;; ++n) {
        std::string shortName = n == 1 ? base : base + " " + std::to_string(n);
        if (!jack_port_by_name(client_, (name_ + ":" + shortName).c_str()))
            return shortName;
    }
}

template <typename T> bool JackClient::Claim(Slots<T>& slots, T* endpoint)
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

template <typename T> void JackClient::Release(Slots<T>& slots, T* endpoint)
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

bool JackClient::Add(InEndpoint* endpoint)
{
    return Claim(ins_, endpoint);
}

bool JackClient::Add(OutEndpoint* endpoint)
{
    return Claim(outs_, endpoint);
}

void JackClient::Remove(InEndpoint* endpoint)
{
    Release(ins_, endpoint);
}

void JackClient::Remove(OutEndpoint* endpoint)
{
    Release(outs_, endpoint);
}

void JackClient::GraphChanged() noexcept
{
    watch_.GraphChanged();
    missed_.Post(); // the checker looks for the peers
}

void JackClient::Process(jack_nframes_t frames) noexcept
{
    inProcess_.store(true);
    const auto began = Clock::now();
    watch_.Begin(jack_last_frame_time(client_), frames);
    bool inputOpen = false;
    std::uint64_t inputEvents = 0;
    for (auto& slot : ins_) {
        if (InEndpoint* endpoint = slot.load()) {
            inputOpen = true;
            inputEvents += endpoint->Process(frames);
        }
    }
    const bool sending = ProcessOutputs(frames);
    const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - began);
    if (watch_.End(inputOpen, inputEvents, sending, took)) {
        misses_.fetch_add(1);
        missed_.Post();
    }
    inProcess_.store(false);
    periods_.fetch_add(1);
}

bool JackClient::ProcessOutputs(jack_nframes_t frames) noexcept
{
    const auto perPeriod = static_cast<int>(std::max<std::uint64_t>(
        4, frames * MaxEventsPerSecond / std::max<jack_nframes_t>(rate_, 1)));
    bool sending = false;
    for (auto& slot : outs_) {
        if (OutEndpoint* endpoint = slot.load())
            sending = endpoint->Process(frames, perPeriod, budget_, overhead_) || sending;
    }
    return sending;
}

// A thread of ours, not the real-time one, tells the user once a burst of misses is over.
// It also looks for the peers of our ports after every change of the graph, and now and
// then: a program that quit or was killed takes its ports with it, and our port that was
// connected to one then feeds nothing, or waits for nothing, without a word from JACK.
void JackClient::ReportMisses() noexcept
{
    std::uint64_t announced = 0;
    std::uint64_t changesChecked = 0;
    auto checkedAt = Clock::now();
    while (!stopReporter_.load()) {
        missed_.Wait(std::chrono::milliseconds(PeerCheckInterval));
        if (stopReporter_.load())
            return;
        const std::uint64_t changes = watch_.GraphChanges();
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

void JackClient::CheckPeers() noexcept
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

bool JackClient::PeerGone(const std::string& peer) const noexcept
{
    return !peer.empty() && jack_port_by_name(client_, peer.c_str()) == nullptr;
}

// The server has gone (or dropped us). Called on a thread of libjack, and by a sender that
// gives up on a silent server, maybe both at once: each call is counted while it runs, so
// a closing device waits for all of them, and only the first does the work.
void JackClient::Shutdown() noexcept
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

} // namespace trevlo::jack
