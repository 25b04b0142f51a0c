#include "JackTransport.h"

#include "DeviceName.h"
#include "JackClient.h"
#include "JackPortNames.h"
#include "MidiService.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>

namespace trevlo::jack {
namespace {

using midisvc::InputSink;
using midisvc::SendResult;
using midisvc::TransportPort;

constexpr auto RetryInterval = std::chrono::seconds(1);
// A server killed outright may never tell its clients (PipeWire's libjack then simply stops
// calling us): with bytes waiting and no period for this long, it counts as gone.
constexpr auto SilentServerTime = std::chrono::milliseconds(700);
// The largest SysEx piece in one JACK event: tools such as jack_midi_dump show no event over
// 4,096 bytes. JACK carries SysEx in pieces (the first starts with F0, the last ends with F7).
constexpr std::size_t MaxSysexPiece = 4096;

// libjack writes its complaints (no server, server gone) to stderr; the user learns the same
// from our own texts.
void Quiet(const char*) {}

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

    SendResult Send(const midisvc::MidiEvent& event) noexcept override
    {
        if (Failed())
            return {0, true};
        OutEndpoint& out = *hold_.endpoint;
        if (out.peerGone.load(std::memory_order_acquire))
            return {0, false}; // nothing more goes into nowhere; the failure follows
        const bool sysex = event.kind == midisvc::MidiEvent::Kind::Sysex;
        const std::size_t n = sysex ? std::min(event.Size(), MaxSysexPiece) : event.Size();
        const std::uint8_t header[RecordHeaderBytes] = {static_cast<std::uint8_t>(n & 0xFF),
                                                        static_cast<std::uint8_t>(n >> 8),
                                                        static_cast<std::uint8_t>(sysex ? 1 : 0)};
        if (n == 0 || !out.ring.Write(header, RecordHeaderBytes, event.Data(), n))
            return {0, false}; // full: the event waits for room
        fed_ += n;
        try {
            marks_.push_back({out.ring.WritePosition(), fed_});
        } catch (...) {
            // Without the mark the count of bytes left only lags behind.
        }
        return {n, false};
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
        std::uint64_t fed = 0;     // ... this many event bytes taken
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
