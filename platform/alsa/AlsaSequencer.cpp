#include "AlsaSequencer.h"

#include "MidiFramer.h"

#include "MidiService.h"

#include "AlsaDeviceNames.h"
#include "AlsaSysexAssembler.h"
#include "DeviceName.h"
#include "MidiStatus.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace trevlo::alsa {

namespace {

using Clock = std::chrono::steady_clock;

// libasound reports its own failures on stderr ("open /dev/snd/seq failed"); a program that
// merely looks for MIDI ports must not print to the user's terminal. Every failure reaches
// us as a result code anyway.
extern "C" void SilentAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

constexpr unsigned int ReadableCaps = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
constexpr unsigned int WritableCaps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
constexpr unsigned int PortType = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
// A sound card's raw MIDI buffer holds 4,096 bytes; half of it may go out at once.
constexpr double WireBurstBytes = 2048;

struct MidiEventCoder
{
    snd_midi_event_t* Coder = nullptr;
    explicit MidiEventCoder(std::size_t size)
    {
        if (snd_midi_event_new(size, &Coder) < 0)
            Coder = nullptr;
    }
    ~MidiEventCoder()
    {
        if (Coder)
            snd_midi_event_free(Coder);
    }
    MidiEventCoder(const MidiEventCoder&) = delete;
    MidiEventCoder& operator=(const MidiEventCoder&) = delete;
};

struct InputState
{
    InputState(AlsaInputSink& sink, int port, bool own)
        : Sink(sink), Assembler(sink), Port(port), Own(own)
    {}
    AlsaInputSink& Sink;
    AlsaSysexAssembler Assembler;
    int Port; // our port that the events arrive at
    bool Own; // our public input port (not to be deleted at close)
    int SourceClient = -1, SourcePort = -1;
    bool Gone = false;
};

struct OutputState
{
    bool Subscribers = false; // our public output: to whoever connected to it
    int Client = -1, Port = -1;
    int Source = -1; // our port that sends to Client:Port
    bool Hardware = false;

    // Under SendMutex: one writer at a time.
    std::mutex SendMutex;
    MidiEventCoder Encoder{16};
    // Under StreamMutex: the stream that SendLong and SendShort read as a cable's bytes.
    std::mutex StreamMutex;
    midisvc::MidiFramer Framer;
    std::size_t NextBytes = 0; // the size of the event that did not fit
    bool BehindReader = false; // waiting for our own queue to empty
    double Tokens = WireBurstBytes;
    Clock::time_point Refilled = Clock::now();

    std::mutex WaitMutex;
    std::condition_variable WaitCv;
    std::atomic<bool> Closed{false};
};

AlsaStatus StatusOf(int error) noexcept
{
    switch (error) {
    case -EAGAIN:
    case -ENOMEM:
        return AlsaStatus::ReceiverFull;
    case -ENOENT:
    case -ENXIO:
    case -ENODEV:
        return AlsaStatus::Vanished;
    default:
        return AlsaStatus::Failed;
    }
}

bool IsAnnounce(const snd_seq_event_t& ev) noexcept
{
    return ev.source.client == SND_SEQ_CLIENT_SYSTEM &&
           ev.source.port == SND_SEQ_PORT_SYSTEM_ANNOUNCE;
}

} // namespace

struct AlsaSequencer::Impl
{
    snd_seq_t* Seq = nullptr;
    int Me = -1;
    int PublicIn = -1, PublicOut = -1, Watch = -1;
    std::string ClientName;
    int WakeFd = -1;
    std::thread Reader;
    std::atomic<bool> Stopping{false};
    std::vector<pollfd> OutFds; // POLLOUT descriptors, fixed after open

    // Guards the handle (alsa-lib is not thread-safe on one handle) and the tables below.
    mutable std::mutex SeqMutex;
    std::map<int, std::unique_ptr<InputState>> InputsByHandle;
    std::map<int, std::shared_ptr<OutputState>> OutputsByHandle;
    int NextHandle = 1;
    MidiEventCoder Decoder{16}; // reader thread only

    // Counts the reader's passes, for writers that wait for it.
    std::mutex DrainMutex;
    std::condition_variable DrainCv;
    std::uint64_t Drains = 0;

    ~Impl()
    {
        if (Reader.joinable()) {
            Stopping = true;
            const std::uint64_t one = 1;
            [[maybe_unused]] auto n = write(WakeFd, &one, sizeof one);
            Reader.join();
        }
        if (WakeFd >= 0)
            close(WakeFd);
        if (Seq)
            snd_seq_close(Seq);
    }

    InputState* InputAt(int port) noexcept
    {
        for (auto& [h, in] : InputsByHandle)
            if (in->Port == port)
                return in.get();
        return nullptr;
    }

    std::shared_ptr<OutputState> OutputOf(int handle)
    {
        std::lock_guard lock(SeqMutex);
        auto it = OutputsByHandle.find(handle);
        return it == OutputsByHandle.end() ? nullptr : it->second;
    }

    void ReadLoop() noexcept;
    void Dispatch(const snd_seq_event_t& ev) noexcept;
    void Announced(const snd_seq_event_t& ev) noexcept;
    std::vector<AlsaEndpoint> List(unsigned int caps, int ownPort) const;
    bool Ready(OutputState& out, std::size_t bytes) noexcept;
    int Emit(OutputState& out, snd_seq_event_t& ev, std::size_t bytes) noexcept;
};

void AlsaSequencer::Impl::ReadLoop() noexcept
{
    const int n = snd_seq_poll_descriptors_count(Seq, POLLIN);
    std::vector<pollfd> fds(static_cast<std::size_t>(n) + 1);
    fds[0] = {WakeFd, POLLIN, 0};
    snd_seq_poll_descriptors(Seq, fds.data() + 1, static_cast<unsigned int>(n), POLLIN);
    bool held = false; // a consumer had no room: events wait in the sequencer's queue
    while (!Stopping) {
        for (auto& f : fds)
            f.revents = 0;
        // While held, only the wake-up is watched (the queue is not empty, so watching it
        // would spin), and the consumers are asked again every few milliseconds.
        if (poll(fds.data(), held ? 1 : fds.size(), held ? 2 : -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t count;
            [[maybe_unused]] auto r = read(WakeFd, &count, sizeof count);
            continue;
        }
        bool broken = false;
        for (std::size_t i = 1; i < fds.size(); ++i)
            broken |= (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        std::lock_guard lock(SeqMutex);
        held = false;
        for (;;) {
            for (const auto& [h, in] : InputsByHandle)
                held |= !in->Gone && in->Sink.Backlogged();
            if (held)
                break;
            snd_seq_event_t* ev = nullptr;
            const int r = snd_seq_event_input(Seq, &ev);
            if (r == -ENOSPC) {
                // Our queue overflowed and the kernel emptied it: every open input may have
                // lost something, and a SysEx in progress can no longer be whole.
                const auto now = Clock::now();
                for (auto& [h, in] : InputsByHandle)
                    in->Assembler.Overflow(now);
                continue;
            }
            if (r < 0 || !ev)
                break;
            Dispatch(*ev);
        }
        {
            std::lock_guard drained(DrainMutex);
            ++Drains;
        }
        DrainCv.notify_all();
        if (broken) {
            // The sequencer itself is gone; polling again would only spin.
            for (auto& [h, in] : InputsByHandle)
                if (!std::exchange(in->Gone, true))
                    in->Sink.SourceGone();
            return;
        }
    }
}

void AlsaSequencer::Impl::Announced(const snd_seq_event_t& ev) noexcept
{
    const bool clientExit = ev.type == SND_SEQ_EVENT_CLIENT_EXIT;
    switch (ev.type) {
    case SND_SEQ_EVENT_CLIENT_START:
    case SND_SEQ_EVENT_CLIENT_EXIT:
    case SND_SEQ_EVENT_PORT_START:
    case SND_SEQ_EVENT_PORT_EXIT:
    case SND_SEQ_EVENT_PORT_CHANGE:
        // The device lists are out of date.
        midisvc::TellDevicesChanged();
        break;
    default:
        break;
    }
    if (!clientExit && ev.type != SND_SEQ_EVENT_PORT_EXIT)
        return;
    const snd_seq_addr_t& gone = ev.data.addr;
    for (auto& [h, in] : InputsByHandle) {
        if (in->Own || in->Gone || in->SourceClient != gone.client)
            continue;
        if (clientExit || in->SourcePort == gone.port) {
            in->Gone = true;
            in->Sink.SourceGone();
        }
    }
}

void AlsaSequencer::Impl::Dispatch(const snd_seq_event_t& ev) noexcept
{
    if (ev.dest.port == Watch) {
        if (IsAnnounce(ev))
            Announced(ev);
        return;
    }
    InputState* in = InputAt(ev.dest.port);
    if (!in || in->Gone)
        return;
    const auto now = Clock::now();
    if (ev.type == SND_SEQ_EVENT_SYSEX) {
        in->Assembler.Piece(static_cast<const std::uint8_t*>(ev.data.ext.ptr), ev.data.ext.len,
                            now);
        return;
    }
    if (!Decoder.Coder)
        return;
    unsigned char bytes[16];
    snd_midi_event_reset_decode(Decoder.Coder);
    const long n = snd_midi_event_decode(Decoder.Coder, bytes, sizeof bytes, &ev);
    if (n <= 0 || n > 3)
        return; // not a MIDI message: subscription notices and the like
    in->Assembler.OtherMessage(bytes[0], now);
    in->Sink.ShortReceived(bytes, static_cast<std::size_t>(n), now);
}

std::vector<AlsaEndpoint> AlsaSequencer::Impl::List(unsigned int caps, int ownPort) const
{
    std::vector<AlsaEndpoint> found;
    std::vector<AlsaPortName> names;
    found.push_back({"", Me, ownPort, true, false});
    names.push_back(
        {ClientName, ownPort == PublicIn ? OwnInputName(ClientName) : OwnOutputName(ClientName)});

    std::lock_guard lock(SeqMutex);
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(Seq, client) >= 0) {
        const int id = snd_seq_client_info_get_client(client);
        if (id == SND_SEQ_CLIENT_SYSTEM || id == Me)
            continue;
        const bool hardware = snd_seq_client_info_get_type(client) == SND_SEQ_KERNEL_CLIENT &&
                              snd_seq_client_info_get_card(client) >= 0;
        snd_seq_port_info_set_client(port, id);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(Seq, port) >= 0) {
            const unsigned int c = snd_seq_port_info_get_capability(port);
            if ((c & caps) != caps || (c & SND_SEQ_PORT_CAP_NO_EXPORT))
                continue;
            found.push_back({"", id, snd_seq_port_info_get_port(port), false, hardware});
            names.push_back(
                {snd_seq_client_info_get_name(client), snd_seq_port_info_get_name(port)});
        }
    }
    const auto shown = DeviceNames(names);
    for (std::size_t i = 0; i < found.size(); ++i)
        found[i].Name = shown[i];
    return found;
}

// Whether an event of this many bytes may go out now (under the output's SendMutex).
bool AlsaSequencer::Impl::Ready(OutputState& out, std::size_t bytes) noexcept
{
    if (out.Hardware) {
        // The sequencer hands events to a sound card's raw MIDI buffer at once and drops what
        // does not fit; the cable behind it takes 3,125 bytes a second.
        const auto now = Clock::now();
        out.Tokens = std::min(
            WireBurstBytes, out.Tokens + std::chrono::duration<double>(now - out.Refilled).count() *
                                             WireBytesPerSecond);
        out.Refilled = now;
        if (out.Tokens < static_cast<double>(bytes)) {
            out.NextBytes = bytes;
            return false;
        }
    }
    // What we send may come straight back to us (through Midi Through, or a port wired back
    // by a patchbay), and the kernel throws our whole queue away when it overflows. While
    // our queue is half full, the reader goes first.
    out.BehindReader = false;
    {
        snd_seq_client_pool_t* pool;
        snd_seq_client_pool_alloca(&pool);
        std::lock_guard lock(SeqMutex);
        if (snd_seq_get_client_pool(Seq, pool) >= 0 &&
            snd_seq_client_pool_get_input_free(pool) < InputPoolCells / 2) {
            out.BehindReader = true;
            out.NextBytes = 0;
            return false;
        }
    }
    // The sequencer takes more when it signals POLLOUT.
    std::vector<pollfd> fds = OutFds;
    if (poll(fds.data(), fds.size(), 0) <= 0) {
        out.NextBytes = 0;
        return false;
    }
    for (const auto& f : fds)
        if (f.revents & POLLOUT)
            return true;
    // POLLERR and the like: let the write report what is wrong.
    return true;
}

int AlsaSequencer::Impl::Emit(OutputState& out, snd_seq_event_t& ev, std::size_t bytes) noexcept
{
    snd_seq_ev_set_source(&ev,
                          static_cast<unsigned char>(out.Subscribers ? PublicOut : out.Source));
    if (out.Subscribers)
        snd_seq_ev_set_subs(&ev);
    else
        snd_seq_ev_set_dest(&ev, static_cast<unsigned char>(out.Client),
                            static_cast<unsigned char>(out.Port));
    snd_seq_ev_set_direct(&ev);
    int r;
    {
        std::lock_guard lock(SeqMutex);
        r = snd_seq_event_output_direct(Seq, &ev);
    }
    if (r >= 0 && out.Hardware)
        out.Tokens -= static_cast<double>(bytes);
    return r < 0 ? r : 0;
}

AlsaSequencer::AlsaSequencer(std::unique_ptr<Impl> impl) : D(std::move(impl)) {}

AlsaSequencer::~AlsaSequencer() = default;

std::unique_ptr<AlsaSequencer> AlsaSequencer::Open(const std::string& clientName)
{
    // No device node, no sequencer: do not let libasound parse its configuration or try.
    if (access("/dev/snd/seq", F_OK) != 0)
        return nullptr;
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(SilentAlsaErrors); });

    auto d = std::make_unique<Impl>();
    d->ClientName = clientName;
    if (snd_seq_open(&d->Seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
        d->Seq = nullptr;
        return nullptr;
    }
    // Sized before any port exists, so before anyone can subscribe: a later resize of the
    // input buffer throws away what is pending.
    if (snd_seq_set_client_name(d->Seq, clientName.c_str()) < 0 ||
        snd_seq_set_client_pool_input(d->Seq, InputPoolCells) < 0 ||
        snd_seq_set_input_buffer_size(d->Seq, InputBufferBytes) < 0)
        return nullptr;
    d->Me = snd_seq_client_id(d->Seq);
    d->PublicIn = snd_seq_create_simple_port(d->Seq, OwnInputName(clientName).c_str(), WritableCaps,
                                             PortType);
    d->PublicOut = snd_seq_create_simple_port(d->Seq, OwnOutputName(clientName).c_str(),
                                              ReadableCaps, PortType);
    // Hears from the system when ports and programs go away.
    d->Watch = snd_seq_create_simple_port(d->Seq, (clientName + " Watch").c_str(),
                                          SND_SEQ_PORT_CAP_WRITE, SND_SEQ_PORT_TYPE_APPLICATION);
    if (d->Me < 0 || d->PublicIn < 0 || d->PublicOut < 0 || d->Watch < 0 || !d->Decoder.Coder)
        return nullptr;
    snd_seq_connect_from(d->Seq, d->Watch, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
    snd_midi_event_no_status(d->Decoder.Coder, 1);
    const int n = snd_seq_poll_descriptors_count(d->Seq, POLLOUT);
    d->OutFds.resize(static_cast<std::size_t>(std::max(n, 0)));
    snd_seq_poll_descriptors(d->Seq, d->OutFds.data(), static_cast<unsigned int>(n), POLLOUT);
    d->WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (d->WakeFd < 0)
        return nullptr;
    Impl* raw = d.get();
    d->Reader = std::thread([raw] { raw->ReadLoop(); });
    return std::unique_ptr<AlsaSequencer>(new AlsaSequencer(std::move(d)));
}

std::vector<AlsaEndpoint> AlsaSequencer::Inputs() const
{
    return D->List(ReadableCaps, D->PublicIn);
}

std::vector<AlsaEndpoint> AlsaSequencer::Outputs() const
{
    return D->List(WritableCaps, D->PublicOut);
}

int AlsaSequencer::ClientId() const noexcept
{
    return D->Me;
}

int AlsaSequencer::OpenInput(const AlsaEndpoint& endpoint, AlsaInputSink& sink)
{
    std::lock_guard lock(D->SeqMutex);
    const int handle = D->NextHandle++;
    if (endpoint.Own) {
        if (endpoint.Client != D->Me || endpoint.Port != D->PublicIn)
            return -ENOENT;
        if (D->InputAt(D->PublicIn))
            return -EBUSY;
        D->InputsByHandle[handle] = std::make_unique<InputState>(sink, D->PublicIn, true);
        return handle;
    }
    // A port of our own for each open input tells the sources apart; it takes no
    // connections from others.
    const int port = snd_seq_create_simple_port(D->Seq, (D->ClientName + " Receive").c_str(),
                                                SND_SEQ_PORT_CAP_WRITE, PortType);
    if (port < 0)
        return port;
    auto state = std::make_unique<InputState>(sink, port, false);
    state->SourceClient = endpoint.Client;
    state->SourcePort = endpoint.Port;
    // Listed before the connection, so that the first event finds its sink.
    D->InputsByHandle[handle] = std::move(state);
    const int r = snd_seq_connect_from(D->Seq, port, endpoint.Client, endpoint.Port);
    if (r < 0) {
        D->InputsByHandle.erase(handle);
        snd_seq_delete_simple_port(D->Seq, port);
        return r;
    }
    return handle;
}

void AlsaSequencer::CloseInput(int handle)
{
    std::lock_guard lock(D->SeqMutex);
    auto it = D->InputsByHandle.find(handle);
    if (it == D->InputsByHandle.end())
        return;
    const InputState& in = *it->second;
    if (!in.Own) {
        snd_seq_disconnect_from(D->Seq, in.Port, in.SourceClient, in.SourcePort);
        snd_seq_delete_simple_port(D->Seq, in.Port);
    }
    D->InputsByHandle.erase(it);
}

int AlsaSequencer::OpenOutput(const AlsaEndpoint& endpoint)
{
    auto out = std::make_shared<OutputState>();
    if (!out->Encoder.Coder)
        return -ENOMEM;
    std::lock_guard lock(D->SeqMutex);
    if (endpoint.Own) {
        if (endpoint.Client != D->Me || endpoint.Port != D->PublicOut)
            return -ENOENT;
        out->Subscribers = true;
    } else {
        // A connection from a port of our own, as patchbays show it: some ports (virtual raw
        // MIDI) take events only while connected. Events still name the destination, so a
        // port that has gone answers an error instead of swallowing them.
        const int source = snd_seq_create_simple_port(D->Seq, (D->ClientName + " Send").c_str(),
                                                      SND_SEQ_PORT_CAP_READ, PortType);
        if (source < 0)
            return source;
        const int r = snd_seq_connect_to(D->Seq, source, endpoint.Client, endpoint.Port);
        if (r < 0) {
            snd_seq_delete_simple_port(D->Seq, source);
            return r;
        }
        out->Source = source;
        out->Client = endpoint.Client;
        out->Port = endpoint.Port;
        out->Hardware = endpoint.Hardware;
    }
    const int handle = D->NextHandle++;
    D->OutputsByHandle[handle] = std::move(out);
    return handle;
}

void AlsaSequencer::CloseOutput(int handle)
{
    std::shared_ptr<OutputState> out;
    {
        std::lock_guard lock(D->SeqMutex);
        auto it = D->OutputsByHandle.find(handle);
        if (it == D->OutputsByHandle.end())
            return;
        out = std::move(it->second);
        D->OutputsByHandle.erase(it);
        if (out->Source >= 0) {
            snd_seq_disconnect_to(D->Seq, out->Source, out->Client, out->Port);
            snd_seq_delete_simple_port(D->Seq, out->Source);
        }
    }
    {
        std::lock_guard wait(out->WaitMutex);
        out->Closed = true;
    }
    // A writer waiting on another thread wakes and finds the output closed; it holds its own
    // reference to the state.
    out->WaitCv.notify_all();
}

AlsaSendResult AlsaSequencer::Write(int handle, const midisvc::MidiEvent& event) noexcept
{
    const auto out = D->OutputOf(handle);
    if (!out || out->Closed)
        return {AlsaStatus::NotOpen, 0, 0};
    std::lock_guard send(out->SendMutex);
    const bool sysex = event.kind == midisvc::MidiEvent::Kind::Sysex;
    const std::size_t n = sysex ? std::min(event.count, MaxSysexEvent) : event.Size();
    if (n == 0 || !D->Ready(*out, n))
        return {AlsaStatus::Ok, 0, 0};
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    if (sysex) {
        snd_seq_ev_set_sysex(&ev, static_cast<unsigned int>(n),
                             const_cast<std::uint8_t*>(event.bytes));
    } else {
        snd_midi_event_reset_encode(out->Encoder.Coder);
        const auto count = static_cast<long>(n);
        if (snd_midi_event_encode(out->Encoder.Coder, event.message, count, &ev) != count ||
            ev.type == SND_SEQ_EVENT_NONE)
            return {AlsaStatus::Ok, 0, n}; // nothing the sequencer can carry
    }
    const int r = D->Emit(*out, ev, n);
    // Never written again on failure: with several receivers some may have it.
    if (r < 0)
        return {StatusOf(r), r, 0};
    return {AlsaStatus::Ok, 0, n};
}

void AlsaSequencer::WaitWritable(int handle, std::chrono::milliseconds most) noexcept
{
    const auto out = D->OutputOf(handle);
    if (!out || out->Closed)
        return;
    std::chrono::milliseconds wait = most;
    bool behindReader;
    {
        std::lock_guard send(out->SendMutex);
        behindReader = out->BehindReader;
    }
    if (behindReader) {
        std::unique_lock lock(D->DrainMutex);
        const std::uint64_t seen = D->Drains;
        D->DrainCv.wait_for(lock, wait, [&] { return D->Drains != seen || out->Closed; });
        return;
    }
    if (out->Hardware) {
        std::lock_guard send(out->SendMutex);
        if (out->NextBytes > 0 && out->Tokens < static_cast<double>(out->NextBytes)) {
            const double seconds =
                (static_cast<double>(out->NextBytes) - out->Tokens) / WireBytesPerSecond;
            wait = std::min(most, std::chrono::milliseconds(static_cast<long>(seconds * 1000) + 1));
            std::unique_lock lock(out->WaitMutex);
            out->WaitCv.wait_for(lock, wait, [&] { return out->Closed.load(); });
            return;
        }
    }
    std::vector<pollfd> fds = D->OutFds;
    poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
}

AlsaSendResult AlsaSequencer::WriteWhole(int handle, midisvc::MidiEvent event,
                                         const std::stop_token& stop)
{
    while (event.Size() > 0) {
        if (stop.stop_requested())
            return {AlsaStatus::Cancelled, 0, 0};
        const AlsaSendResult r = Write(handle, event);
        if (!r.Ok())
            return r;
        if (event.kind != midisvc::MidiEvent::Kind::Sysex || r.BytesSent == event.count)
            return r;
        event.bytes += r.BytesSent;
        event.count -= r.BytesSent;
        event.first = event.first && r.BytesSent == 0;
        if (r.BytesSent == 0)
            WaitWritable(handle, std::chrono::milliseconds(100));
    }
    return {AlsaStatus::Ok, 0, 0};
}

AlsaSendResult AlsaSequencer::SendLong(int handle, const std::uint8_t* data, std::size_t length,
                                       const std::stop_token& stop)
{
    const auto out = D->OutputOf(handle);
    if (!out || out->Closed)
        return {AlsaStatus::NotOpen, 0, 0};
    std::lock_guard stream(out->StreamMutex);
    std::size_t pos = 0;
    while (pos < length) {
        const midisvc::MidiFramer::Step step = out->Framer.Next(data + pos, length - pos);
        if (step.event.Size() > 0) {
            const AlsaSendResult r = WriteWhole(handle, step.event, stop);
            if (!r.Ok()) {
                out->Framer.Reset();
                return {r.Status, r.Error, pos};
            }
        }
        out->Framer.Take(step);
        pos += step.used;
    }
    return {AlsaStatus::Ok, 0, length};
}

AlsaSendResult AlsaSequencer::SendShort(int handle, std::uint32_t packed)
{
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(packed),
                                   static_cast<std::uint8_t>(packed >> 8),
                                   static_cast<std::uint8_t>(packed >> 16)};
    // The message the word holds, as a cable that starts with it reads it.
    const midisvc::MidiEvent message = midisvc::MidiFramer().Next(bytes, 3).event;
    if (message.kind != midisvc::MidiEvent::Kind::Short)
        return {AlsaStatus::BadData, -EINVAL, 0};
    return SendLong(handle, message.message, message.count);
}

std::string AlsaSequencer::ErrorText(int error)
{
    return snd_strerror(error);
}

} // namespace trevlo::alsa
