#pragma once

#include "AlsaInputSink.h"
#include "MidiFramer.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace trevlo::alsa {

// One port that can be opened: a port of another client, or one of our own two ports that
// other programs connect to (aconnect, patchbays).
struct AlsaEndpoint
{
    std::string Name; // stable from run to run: client and port name, no numbers
    int Client = -1;  // sequencer address; our own ports carry our client number
    int Port = -1;
    bool Own = false;      // "Trevlo Input" / "Trevlo Output"
    bool Hardware = false; // a port of a sound card: output is paced at MIDI wire speed
};

enum class AlsaStatus
{
    Ok,
    NotOpen,      // no such open input or output
    BadData,      // bytes that are no MIDI message
    ReceiverFull, // a receiver could not take an event: it is lost for that receiver
    Vanished,     // the port or its client is gone
    Cancelled,    // the stop token asked to stop before everything went out
    Failed,       // another error of the sequencer; see Error
};

struct AlsaSendResult
{
    AlsaStatus Status = AlsaStatus::Ok;
    int Error = 0;             // the sequencer's negative errno, 0 when none
    std::size_t BytesSent = 0; // bytes taken over; on a failure, those before the failing event
    [[nodiscard]] bool Ok() const noexcept { return Status == AlsaStatus::Ok; }
};

// Our client of the ALSA sequencer. Lists the ports of the other clients, owns our own two
// public ports, and reads everything that arrives on a thread of its own (poll, no spinning),
// from which it calls the sinks of the open inputs.
//
// Reading is sized before anything can reach us: an input pool of 2,000 cells (the most that
// takes effect) and an input buffer that holds the largest event such a pool lets through, so
// that no SysEx event is refused for size and none stalls the reader.
//
// Writing is paced by what the sequencer accepts: POLLOUT, our own receive queue (what we
// send may come straight back to us, and an overflowing queue is emptied by the kernel),
// and for ports of sound cards the MIDI wire rate. The reader leaves events in the queue
// while a consumer has no room, which holds such a writer back in turn.
//
// Thread safety: every member may be called from any thread; only SendLong, SendShort and
// WaitWritable wait, and only their caller.
class AlsaSequencer
{
public:
    static constexpr std::size_t MaxSysexEvent = 256; // bytes per outgoing SysEx event
    static constexpr int InputPoolCells = 2000;
    static constexpr std::size_t InputBufferBytes = 128 * 1024;
    static constexpr int WireBytesPerSecond = 3125; // MIDI 1.0: 31,250 baud, 10 bits a byte

    // nullptr when there is no sequencer or it cannot be opened. Prints nothing, and takes no
    // time at all when the machine has no sequencer device.
    [[nodiscard]] static std::unique_ptr<AlsaSequencer> Open(const std::string& clientName);
    ~AlsaSequencer();
    AlsaSequencer(const AlsaSequencer&) = delete;
    AlsaSequencer& operator=(const AlsaSequencer&) = delete;

    // Ports that can be opened, read afresh: inputs (ports that can be read, our own input
    // first) and outputs (ports that can be written, our own output first).
    [[nodiscard]] std::vector<AlsaEndpoint> Inputs() const;
    [[nodiscard]] std::vector<AlsaEndpoint> Outputs() const;
    [[nodiscard]] int ClientId() const noexcept;

    // Starts delivering what the endpoint sends to sink; answers a handle > 0, or a negative
    // errno. The sink is called on the reader thread until CloseInput returns; it learns when
    // the port or its program goes away.
    [[nodiscard]] int OpenInput(const AlsaEndpoint& endpoint, AlsaInputSink& sink);
    void CloseInput(int handle);

    // Answers a handle > 0, or a negative errno.
    [[nodiscard]] int OpenOutput(const AlsaEndpoint& endpoint);
    void CloseOutput(int handle);

    // Takes over the event if the sequencer accepts it now, without waiting: of a piece of
    // SysEx the first MaxSysexEvent bytes at most, as one sequencer event; BytesSent counts
    // the event's bytes taken. A failed event is never written again (with several receivers
    // some may have it already).
    [[nodiscard]] AlsaSendResult Write(int handle, const midisvc::MidiEvent& event) noexcept;
    // Waits until Write may take more, or at most the given time, or the output is closed.
    void WaitWritable(int handle, std::chrono::milliseconds most) noexcept;

    // The bytes read as a cable's stream (SysEx, channel messages, running status), their
    // events written in order, waiting until everything is out, a failure, or a stop request.
    [[nodiscard]] AlsaSendResult SendLong(int handle, const std::uint8_t* data, std::size_t length,
                                          const std::stop_token& stop = {});
    // One short message packed as the MIDI services hand it over (status in bits 0-7).
    [[nodiscard]] AlsaSendResult SendShort(int handle, std::uint32_t packed);

    // The sequencer's text for a negative errno from it.
    [[nodiscard]] static std::string ErrorText(int error);

private:
    // Write, waiting for room, until the whole event is out.
    [[nodiscard]] AlsaSendResult WriteWhole(int handle, midisvc::MidiEvent event,
                                            const std::stop_token& stop);
    struct Impl;
    explicit AlsaSequencer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d_;
};

} // namespace trevlo::alsa
