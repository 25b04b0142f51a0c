#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a driver must implement below the driver core: moving raw MIDI bytes. Everything
// else (buffers, queues, SysEx splitting, time stamps, done reports, names across drivers)
// is the core's. A JACK or ALSA driver is one MidiTransport handed to the DriverService.
namespace midisvc {

// One endpoint the transport offers. name is what the user sees: stable from run to run
// (no client ids or numbers that change); key is the transport's own address of it.
struct TransportPort
{
    std::string name;
    std::string key;
    // One of Trevlo's own public ports, which other programs connect to, rather than a
    // device of another program or of the hardware: never the mapper's choice.
    bool own = false;
};

// Where an open transport input delivers. Called from one thread of the transport at a
// time; never blocks, never allocates, never throws: it copies into a preallocated ring.
class InputSink
{
public:
    // Raw MIDI bytes as they came from the cable or server (any split, running status
    // allowed), with the moment they arrived.
    virtual void Receive(const std::uint8_t* bytes, std::size_t count,
                         std::chrono::steady_clock::time_point when) noexcept = 0;
    // The transport lost events between those it delivered (a server dropped them, a queue
    // overflowed): a SysEx in progress can no longer be whole and the running status may have
    // changed. bytes counts what is known to be gone, 0 when the transport cannot tell.
    virtual void Lost(std::uint64_t bytes, std::chrono::steady_clock::time_point when) noexcept = 0;
    // Bytes Receive can take now without loss; a transport that can hold its sender back
    // (the Loopback) sends no more than this. Others ignore it.
    [[nodiscard]] virtual std::size_t Space() const noexcept = 0;
    // The device or server has gone; reason is one line for the user, e.g.
    // "The JACK server has stopped." Nothing more arrives after it.
    virtual void Fail(std::string_view reason) noexcept = 0;

protected:
    ~InputSink() = default;
};

// An open input endpoint. Its destructor stops all calls into the sink before it returns.
class TransportInput
{
public:
    virtual ~TransportInput() = default;
};

struct SendResult
{
    std::size_t taken = 0; // bytes the transport has taken over (0 when full right now)
    bool failed = false;   // the endpoint is gone; ErrorText() says why
};

// An open output endpoint. Called only on the core's sender thread of that device.
class TransportOutput
{
public:
    virtual ~TransportOutput() = default;
    // Takes over what fits now, in order, without blocking for long.
    [[nodiscard]] virtual SendResult Send(const std::uint8_t* bytes,
                                          std::size_t count) noexcept = 0;
    // Waits until Send may take more or the time has passed; the pacing of the transport.
    virtual void WaitWritable(std::chrono::milliseconds most) noexcept = 0;
    // True when every byte taken over has left the program (the done report waits for it).
    [[nodiscard]] virtual bool Drained() noexcept { return true; }
    // Of the bytes Send has taken since the open, how many have left the program for certain;
    // nullopt when the transport cannot tell (then only Drained() says so).
    [[nodiscard]] virtual std::optional<std::uint64_t> BytesLeft() noexcept { return std::nullopt; }
    // The endpoint is gone for good (its server stopped): called on any thread, so that a
    // send is refused at once instead of being queued for a sender that cannot deliver.
    [[nodiscard]] virtual bool Failed() const noexcept { return false; }
    // One line for the user after a failed Send.
    [[nodiscard]] virtual std::string ErrorText() const = 0;
};

// A server that runs in periods (JACK) skips the period of a client that is late: the events
// it had for us then, or those we gave it in a period that ended too late, may be gone. We
// cannot prevent that, only tell it. The transport counts such periods here, split by what
// was busy at the time; lock-free, so the real-time thread itself may call it.
// server names it for the texts ("JACK") and must live as long as the program.
void CountMissedPeriods(const char* server, std::uint64_t whileReceiving,
                        std::uint64_t whileSending, bool serverRealtime) noexcept;
// The server as a whole ran late while we sent or received (another of its clients did not
// finish its period), and we were called for every period it ran: nothing of ours was lost.
void CountLatePeriods(const char* server, std::uint64_t periods, bool serverRealtime) noexcept;
// Once the burst is over (a few hundred ms without more misses) the transport has the user
// told. Not on a real-time thread: it takes a lock.
void AnnounceMissedPeriods() noexcept;

class MidiTransport
{
public:
    virtual ~MidiTransport() = default;
    // "Loopback", "ALSA", "JACK": appended to a device name that two drivers share.
    [[nodiscard]] virtual std::string_view Kind() const noexcept = 0;
    // The endpoints present now, in a stable order. Called on the UI thread; must answer
    // quickly (and empty) when the server is absent.
    [[nodiscard]] virtual std::vector<TransportPort> Inputs() = 0;
    [[nodiscard]] virtual std::vector<TransportPort> Outputs() = 0;
    // nullptr and error set to one line for the user when the endpoint cannot be opened.
    [[nodiscard]] virtual std::unique_ptr<TransportInput>
    OpenInput(const TransportPort& port, InputSink& sink, std::string& error) = 0;
    [[nodiscard]] virtual std::unique_ptr<TransportOutput> OpenOutput(const TransportPort& port,
                                                                      std::string& error) = 0;
};

} // namespace midisvc
