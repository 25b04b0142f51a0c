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
    snd_midi_event_t* coder = nullptr;
    explicit MidiEventCoder(std::size_t size)
    {
        if (snd_midi_event_new(size, &coder) < 0)
            coder = nullptr;
    }
    ~MidiEventCoder()
    {
        if (coder)
            snd_midi_event_free(coder);
    }
    MidiEventCoder(const MidiEventCoder&) = delete;
    MidiEventCoder& operator=(const MidiEventCoder&) = delete;
};

struct InputState
{
    InputState(AlsaInputSink& sink, int port, bool own)
        : sink(sink), assembler(sink), port(port), own(own)
    {}
    AlsaInputSink& sink;
    AlsaSysexAssembler assembler;
    int port; // our port that the events arrive at
    bool own; // our public input port (not to be deleted at close)
    int sourceClient = -1, sourcePort = -1;
    bool gone = false;
};

struct OutputState
{
    bool subscribers = false; // our public output: to whoever connected to it
    int client = -1, port = -1;
    int source = -1; // our port that sends to Client:Port
    bool hardware = false;

    // Under SendMutex: one writer at a time.
    std::mutex sendMutex;
    MidiEventCoder encoder{16};
    // Under StreamMutex: the stream that SendLong and SendShort read as a cable's bytes.
    std::mutex streamMutex;
    midisvc::MidiFramer framer;
    std::size_t nextBytes = 0; // the size of the event that did not fit
    bool behindReader = false; // waiting for our own queue to empty
    double tokens = WireBurstBytes;
    Clock::time_point refilled = Clock::now();

    std::mutex waitMutex;
    std::condition_variable waitCv;
    std::atomic<bool> closed{false};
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
    snd_seq_t* seq = nullptr;
    int me = -1;
    int publicIn = -1, publicOut = -1, watch = -1;
    std::string clientName;
    int wakeFd = -1;
    std::thread reader;
    std::atomic<bool> stopping{false};
    std::vector<pollfd> outFds; // POLLOUT descriptors, fixed after open

    // Guards the handle (alsa-lib is not thread-safe on one handle) and the tables below.
    mutable std::mutex seqMutex;
    std::map<int, std::unique_ptr<InputState>> inputsByHandle;
    std::map<int, std::shared_ptr<OutputState>> outputsByHandle;
    int nextHandle = 1;
    MidiEventCoder decoder{16}; // reader thread only

    // Counts the reader's passes, for writers that wait for it.
    std::mutex drainMutex;
    std::condition_variable drainCv;
    std::uint64_t drains = 0;

    ~Impl()
    {
        if (reader.joinable()) {
            stopping = true;
            const std::uint64_t one = 1;
            [[maybe_unused]] auto n = write(wakeFd, &one, sizeof one);
            reader.join();
        }
        if (wakeFd >= 0)
            close(wakeFd);
        if (seq)
            snd_seq_close(seq);
    }

    InputState* InputAt(int port) noexcept
    {
        for (auto& [h, in] : inputsByHandle)
            if (in->port == port)
                return in.get();
        return nullptr;
    }

    std::shared_ptr<OutputState> OutputOf(int handle)
    {
        std::lock_guard lock(seqMutex);
        auto it = outputsByHandle.find(handle);
        return it == outputsByHandle.end() ? nullptr : it->second;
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
    const int n = snd_seq_poll_descriptors_count(seq, POLLIN);
    std::vector<pollfd> fds(static_cast<std::size_t>(n) + 1);
    fds[0] = {wakeFd, POLLIN, 0};
    snd_seq_poll_descriptors(seq, fds.data() + 1, static_cast<unsigned int>(n), POLLIN);
    bool held = false; // a consumer had no room: events wait in the sequencer's queue
    while (!stopping) {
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
            [[maybe_unused]] auto r = read(wakeFd, &count, sizeof count);
            continue;
        }
        bool broken = false;
        for (std::size_t i = 1; i < fds.size(); ++i)
            broken |= (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        std::lock_guard lock(seqMutex);
        held = false;
        for (;;) {
            for (const auto& [h, in] : inputsByHandle)
                held |= !in->gone && in->sink.Backlogged();
            if (held)
                break;
            snd_seq_event_t* ev = nullptr;
            const int r = snd_seq_event_input(seq, &ev);
            if (r == -ENOSPC) {
                // Our queue overflowed and the kernel emptied it: every open input may have
                // lost something, and a SysEx in progress can no longer be whole.
                const auto now = Clock::now();
                for (auto& [h, in] : inputsByHandle)
                    in->assembler.Overflow(now);
                continue;
            }
            if (r < 0 || !ev)
                break;
            Dispatch(*ev);
        }
        {
            std::lock_guard drained(drainMutex);
            ++drains;
        }
        drainCv.notify_all();
        if (broken) {
            // The sequencer itself is gone; polling again would only spin.
            for (auto& [h, in] : inputsByHandle)
                if (!std::exchange(in->gone, true))
                    in->sink.SourceGone();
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
    for (auto& [h, in] : inputsByHandle) {
        if (in->own || in->gone || in->sourceClient != gone.client)
            continue;
        if (clientExit || in->sourcePort == gone.port) {
            in->gone = true;
            in->sink.SourceGone();
        }
    }
}

void AlsaSequencer::Impl::Dispatch(const snd_seq_event_t& ev) noexcept
{
    if (ev.dest.port == watch) {
        if (IsAnnounce(ev))
            Announced(ev);
        return;
    }
    InputState* in = InputAt(ev.dest.port);
    if (!in || in->gone)
        return;
    const auto now = Clock::now();
    if (ev.type == SND_SEQ_EVENT_SYSEX) {
        in->assembler.Piece(static_cast<const std::uint8_t*>(ev.data.ext.ptr), ev.data.ext.len,
                            now);
        return;
    }
    if (!decoder.coder)
        return;
    unsigned char bytes[16];
    snd_midi_event_reset_decode(decoder.coder);
    const long n = snd_midi_event_decode(decoder.coder, bytes, sizeof bytes, &ev);
    if (n <= 0 || n > 3)
        return; // not a MIDI message: subscription notices and the like
    in->assembler.OtherMessage(bytes[0], now);
    in->sink.ShortReceived(bytes, static_cast<std::size_t>(n), now);
}

std::vector<AlsaEndpoint> AlsaSequencer::Impl::List(unsigned int caps, int ownPort) const
{
    std::vector<AlsaEndpoint> found;
    std::vector<AlsaPortName> names;
    found.push_back({"", me, ownPort, true, false});
    names.push_back(
        {clientName, ownPort == publicIn ? OwnInputName(clientName) : OwnOutputName(clientName)});

    std::lock_guard lock(seqMutex);
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        const int id = snd_seq_client_info_get_client(client);
        if (id == SND_SEQ_CLIENT_SYSTEM || id == me)
            continue;
        const bool hardware = snd_seq_client_info_get_type(client) == SND_SEQ_KERNEL_CLIENT &&
                              snd_seq_client_info_get_card(client) >= 0;
        snd_seq_port_info_set_client(port, id);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0) {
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
    if (out.hardware) {
        // The sequencer hands events to a sound card's raw MIDI buffer at once and drops what
        // does not fit; the cable behind it takes 3,125 bytes a second.
        const auto now = Clock::now();
        out.tokens = std::min(
            WireBurstBytes, out.tokens + std::chrono::duration<double>(now - out.refilled).count() *
                                             WireBytesPerSecond);
        out.refilled = now;
        if (out.tokens < static_cast<double>(bytes)) {
            out.nextBytes = bytes;
            return false;
        }
    }
    // What we send may come straight back to us (through Midi Through, or a port wired back
    // by a patchbay), and the kernel throws our whole queue away when it overflows. While
    // our queue is half full, the reader goes first.
    out.behindReader = false;
    {
        snd_seq_client_pool_t* pool;
        snd_seq_client_pool_alloca(&pool);
        std::lock_guard lock(seqMutex);
        if (snd_seq_get_client_pool(seq, pool) >= 0 &&
            snd_seq_client_pool_get_input_free(pool) < InputPoolCells / 2) {
            out.behindReader = true;
            out.nextBytes = 0;
            return false;
        }
    }
    // The sequencer takes more when it signals POLLOUT.
    std::vector<pollfd> fds = outFds;
    if (poll(fds.data(), fds.size(), 0) <= 0) {
        out.nextBytes = 0;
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
                          static_cast<unsigned char>(out.subscribers ? publicOut : out.source));
    if (out.subscribers)
        snd_seq_ev_set_subs(&ev);
    else
        snd_seq_ev_set_dest(&ev, static_cast<unsigned char>(out.client),
                            static_cast<unsigned char>(out.port));
    snd_seq_ev_set_direct(&ev);
    int r;
    {
        std::lock_guard lock(seqMutex);
        r = snd_seq_event_output_direct(seq, &ev);
    }
    if (r >= 0 && out.hardware)
        out.tokens -= static_cast<double>(bytes);
    return r < 0 ? r : 0;
}

AlsaSequencer::AlsaSequencer(std::unique_ptr<Impl> impl) : d_(std::move(impl)) {}

AlsaSequencer::~AlsaSequencer() = default;

std::unique_ptr<AlsaSequencer> AlsaSequencer::Open(const std::string& clientName)
{
    // No device node, no sequencer: do not let libasound parse its configuration or try.
    if (access("/dev/snd/seq", F_OK) != 0)
        return nullptr;
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(SilentAlsaErrors); });

    auto d = std::make_unique<Impl>();
    d->clientName = clientName;
    if (snd_seq_open(&d->seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
        d->seq = nullptr;
        return nullptr;
    }
    // Sized before any port exists, so before anyone can subscribe: a later resize of the
    // input buffer throws away what is pending.
    if (snd_seq_set_client_name(d->seq, clientName.c_str()) < 0 ||
        snd_seq_set_client_pool_input(d->seq, InputPoolCells) < 0 ||
        snd_seq_set_input_buffer_size(d->seq, InputBufferBytes) < 0)
        return nullptr;
    d->me = snd_seq_client_id(d->seq);
    d->publicIn = snd_seq_create_simple_port(d->seq, OwnInputName(clientName).c_str(), WritableCaps,
                                             PortType);
    d->publicOut = snd_seq_create_simple_port(d->seq, OwnOutputName(clientName).c_str(),
                                              ReadableCaps, PortType);
    // Hears from the system when ports and programs go away.
    d->watch = snd_seq_create_simple_port(d->seq, (clientName + " Watch").c_str(),
                                          SND_SEQ_PORT_CAP_WRITE, SND_SEQ_PORT_TYPE_APPLICATION);
    if (d->me < 0 || d->publicIn < 0 || d->publicOut < 0 || d->watch < 0 || !d->decoder.coder)
        return nullptr;
    snd_seq_connect_from(d->seq, d->watch, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
    snd_midi_event_no_status(d->decoder.coder, 1);
    const int n = snd_seq_poll_descriptors_count(d->seq, POLLOUT);
    d->outFds.resize(static_cast<std::size_t>(std::max(n, 0)));
    snd_seq_poll_descriptors(d->seq, d->outFds.data(), static_cast<unsigned int>(n), POLLOUT);
    d->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (d->wakeFd < 0)
        return nullptr;
    Impl* raw = d.get();
    d->reader = std::thread([raw] { raw->ReadLoop(); });
    return std::unique_ptr<AlsaSequencer>(new AlsaSequencer(std::move(d)));
}

std::vector<AlsaEndpoint> AlsaSequencer::Inputs() const
{
    return d_->List(ReadableCaps, d_->publicIn);
}

std::vector<AlsaEndpoint> AlsaSequencer::Outputs() const
{
    return d_->List(WritableCaps, d_->publicOut);
}

int AlsaSequencer::ClientId() const noexcept
{
    return d_->me;
}

int AlsaSequencer::OpenInput(const AlsaEndpoint& endpoint, AlsaInputSink& sink)
{
    std::lock_guard lock(d_->seqMutex);
    const int handle = d_->nextHandle++;
    if (endpoint.Own) {
        if (endpoint.Client != d_->me || endpoint.Port != d_->publicIn)
            return -ENOENT;
        if (d_->InputAt(d_->publicIn))
            return -EBUSY;
        d_->inputsByHandle[handle] = std::make_unique<InputState>(sink, d_->publicIn, true);
        return handle;
    }
    // A port of our own for each open input tells the sources apart; it takes no
    // connections from others.
    const int port = snd_seq_create_simple_port(d_->seq, (d_->clientName + " Receive").c_str(),
                                                SND_SEQ_PORT_CAP_WRITE, PortType);
    if (port < 0)
        return port;
    auto state = std::make_unique<InputState>(sink, port, false);
    state->sourceClient = endpoint.Client;
    state->sourcePort = endpoint.Port;
    // Listed before the connection, so that the first event finds its sink.
    d_->inputsByHandle[handle] = std::move(state);
    const int r = snd_seq_connect_from(d_->seq, port, endpoint.Client, endpoint.Port);
    if (r < 0) {
        d_->inputsByHandle.erase(handle);
        snd_seq_delete_simple_port(d_->seq, port);
        return r;
    }
    return handle;
}

void AlsaSequencer::CloseInput(int handle)
{
    std::lock_guard lock(d_->seqMutex);
    auto it = d_->inputsByHandle.find(handle);
    if (it == d_->inputsByHandle.end())
        return;
    const InputState& in = *it->second;
    if (!in.own) {
        snd_seq_disconnect_from(d_->seq, in.port, in.sourceClient, in.sourcePort);
        snd_seq_delete_simple_port(d_->seq, in.port);
    }
    d_->inputsByHandle.erase(it);
}

int AlsaSequencer::OpenOutput(const AlsaEndpoint& endpoint)
{
    auto out = std::make_shared<OutputState>();
    if (!out->encoder.coder)
        return -ENOMEM;
    std::lock_guard lock(d_->seqMutex);
    if (endpoint.Own) {
        if (endpoint.Client != d_->me || endpoint.Port != d_->publicOut)
            return -ENOENT;
        out->subscribers = true;
    } else {
        // A connection from a port of our own, as patchbays show it: some ports (virtual raw
        // MIDI) take events only while connected. Events still name the destination, so a
        // port that has gone answers an error instead of swallowing them.
        const int source = snd_seq_create_simple_port(d_->seq, (d_->clientName + " Send").c_str(),
                                                      SND_SEQ_PORT_CAP_READ, PortType);
        if (source < 0)
            return source;
        const int r = snd_seq_connect_to(d_->seq, source, endpoint.Client, endpoint.Port);
        if (r < 0) {
            snd_seq_delete_simple_port(d_->seq, source);
            return r;
        }
        out->source = source;
        out->client = endpoint.Client;
        out->port = endpoint.Port;
        out->hardware = endpoint.Hardware;
    }
    const int handle = d_->nextHandle++;
    d_->outputsByHandle[handle] = std::move(out);
    return handle;
}

void AlsaSequencer::CloseOutput(int handle)
{
    std::shared_ptr<OutputState> out;
    {
        std::lock_guard lock(d_->seqMutex);
        auto it = d_->outputsByHandle.find(handle);
        if (it == d_->outputsByHandle.end())
            return;
        out = std::move(it->second);
        d_->outputsByHandle.erase(it);
        if (out->source >= 0) {
            snd_seq_disconnect_to(d_->seq, out->source, out->client, out->port);
            snd_seq_delete_simple_port(d_->seq, out->source);
        }
    }
    {
        std::lock_guard wait(out->waitMutex);
        out->closed = true;
    }
    // A writer waiting on another thread wakes and finds the output closed; it holds its own
    // reference to the state.
    out->waitCv.notify_all();
}

AlsaSendResult AlsaSequencer::Write(int handle, const midisvc::MidiEvent& event) noexcept
{
    const auto out = d_->OutputOf(handle);
    if (!out || out->closed)
        return {AlsaStatus::NotOpen, 0, 0};
    std::lock_guard send(out->sendMutex);
    const bool sysex = event.kind == midisvc::MidiEvent::Kind::Sysex;
    const std::size_t n = sysex ? std::min(event.count, MaxSysexEvent) : event.Size();
    if (n == 0 || !d_->Ready(*out, n))
        return {AlsaStatus::Ok, 0, 0};
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    if (sysex) {
        snd_seq_ev_set_sysex(&ev, static_cast<unsigned int>(n),
                             const_cast<std::uint8_t*>(event.bytes));
    } else {
        snd_midi_event_reset_encode(out->encoder.coder);
        const auto count = static_cast<long>(n);
        if (snd_midi_event_encode(out->encoder.coder, event.message, count, &ev) != count ||
            ev.type == SND_SEQ_EVENT_NONE)
            return {AlsaStatus::Ok, 0, n}; // nothing the sequencer can carry
    }
    const int r = d_->Emit(*out, ev, n);
    // Never written again on failure: with several receivers some may have it.
    if (r < 0)
        return {StatusOf(r), r, 0};
    return {AlsaStatus::Ok, 0, n};
}

void AlsaSequencer::WaitWritable(int handle, std::chrono::milliseconds most) noexcept
{
    const auto out = d_->OutputOf(handle);
    if (!out || out->closed)
        return;
    std::chrono::milliseconds wait = most;
    bool behindReader;
    {
        std::lock_guard send(out->sendMutex);
        behindReader = out->behindReader;
    }
    if (behindReader) {
        std::unique_lock lock(d_->drainMutex);
        const std::uint64_t seen = d_->drains;
        d_->drainCv.wait_for(lock, wait, [&] { return d_->drains != seen || out->closed; });
        return;
    }
    if (out->hardware) {
        std::lock_guard send(out->sendMutex);
        if (out->nextBytes > 0 && out->tokens < static_cast<double>(out->nextBytes)) {
            const double seconds =
                (static_cast<double>(out->nextBytes) - out->tokens) / WireBytesPerSecond;
            wait = std::min(most, std::chrono::milliseconds(static_cast<long>(seconds * 1000) + 1));
            std::unique_lock lock(out->waitMutex);
            out->waitCv.wait_for(lock, wait, [&] { return out->closed.load(); });
            return;
        }
    }
    std::vector<pollfd> fds = d_->outFds;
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
    const auto out = d_->OutputOf(handle);
    if (!out || out->closed)
        return {AlsaStatus::NotOpen, 0, 0};
    std::lock_guard stream(out->streamMutex);
    std::size_t pos = 0;
    while (pos < length) {
        const midisvc::MidiFramer::Step step = out->framer.Next(data + pos, length - pos);
        if (step.event.Size() > 0) {
            const AlsaSendResult r = WriteWhole(handle, step.event, stop);
            if (!r.Ok()) {
                out->framer.Reset();
                return {r.Status, r.Error, pos};
            }
        }
        out->framer.Take(step);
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
