#pragma once

#include "DeviceNews.h"
#include "MidiFramer.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What a driver must implement below the driver core: moving MIDI events (a short message, a
// piece of SysEx marked first/last, a cut, a loss). Everything else (framing the ports' bytes,
// buffers, queues, time stamps, done reports, names across drivers) is the core's. A JACK or
// ALSA driver is one MidiTransport handed to the DriverService.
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
    // One event as it came from the cable or server, with the moment it arrived: a Short
    // message with its status byte, a piece of SysEx (first: it begins with F0, last: it ends
    // with F7), a Cut (the sender ended the SysEx in progress without its F7) or a Loss (the
    // transport lost events between those it delivered: lost counts the bytes known to be
    // gone, 0 when it cannot tell). A piece's bytes are copied before Receive returns.
    virtual void Receive(const MidiEvent& event,
                         std::chrono::steady_clock::time_point when) noexcept = 0;
    // Whether Receive can take the event now without loss; a transport that can hold its
    // sender back (the Loopback) waits for it. Others ignore it.
    [[nodiscard]] virtual bool Takes(const MidiEvent& event) const noexcept = 0;
    // The device or server has gone; reason is one line for the user, e.g.
    // "The JACK server has stopped." Nothing more arrives after it.
    virtual void Fail(std::string_view reason) noexcept = 0;

protected:
    ~InputSink() = default;
};

// For an endpoint that delivers bytes (a server's event buffer, a decoded message, a driver's
// buffer): reads them as a cable's stream with the framer kept for that input, and hands on
// the events they hold. Any split, running status and stray bytes are the framer's to read.
inline void ReceiveBytes(MidiFramer& framer, InputSink& sink, const std::uint8_t* bytes,
                         std::size_t count, std::chrono::steady_clock::time_point when) noexcept
{
    std::size_t at = 0;
    while (at < count) {
        const MidiFramer::Step step = framer.Next(bytes + at, count - at);
        framer.Take(step);
        at += step.used;
        if (step.event.kind != MidiEvent::Kind::None)
            sink.Receive(step.event, when);
    }
}

// Events were lost before the next bytes: what the framer had in progress is forgotten, and
// the sink learns of the loss (bytes known to be gone, 0 when unknown) in its place.
inline void ReceiveLoss(MidiFramer& framer, InputSink& sink, std::uint64_t bytes,
                        std::chrono::steady_clock::time_point when) noexcept
{
    framer.Lose();
    MidiEvent loss;
    loss.kind = MidiEvent::Kind::Loss;
    loss.lost = bytes;
    sink.Receive(loss, when);
}

// An open input endpoint. Its destructor stops all calls into the sink before it returns.
class TransportInput
{
public:
    virtual ~TransportInput() = default;
};

struct SendResult
{
    std::size_t taken = 0; // bytes of the event the transport has taken over (0: full now)
    bool failed = false;   // the endpoint is gone; ErrorText() says why
};

// An open output endpoint. Called only on the core's sender thread of that device.
class TransportOutput
{
public:
    virtual ~TransportOutput() = default;
    // Takes over the event (a Short or a Sysex piece, as the core framed them) if it fits now,
    // without blocking for long: a Short whole or not at all, of a piece the bytes from its
    // start that fit; the core offers the rest of a piece again, as a piece that is not first.
    [[nodiscard]] virtual SendResult Send(const MidiEvent& event) noexcept = 0;
    // Waits until Send may take more or the time has passed; the pacing of the transport.
    virtual void WaitWritable(std::chrono::milliseconds most) noexcept = 0;
    // True when every byte taken over has left the program (the done report waits for it).
    [[nodiscard]] virtual bool Drained() noexcept { return true; }
    // Of the event bytes Send has taken since the open, how many have left the program for certain;
    // nullopt when the transport cannot tell (then only Drained() says so).
    [[nodiscard]] virtual std::optional<std::uint64_t> BytesLeft() noexcept { return std::nullopt; }
    // The endpoint is gone for good (its server stopped): called on any thread, so that a
    // send is refused at once instead of being queued for a sender that cannot deliver.
    [[nodiscard]] virtual bool Failed() const noexcept { return false; }
    // One line for the user after a failed Send.
    [[nodiscard]] virtual std::string ErrorText() const = 0;
};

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
