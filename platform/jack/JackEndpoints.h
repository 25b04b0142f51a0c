#pragma once

#include "JackByteRing.h"
#include "MidiTransport.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <semaphore.h>
#include <string>

// The open ports of our JACK client as its process callback sees them: an input hands the
// events of its port buffer on to the core, an output writes the events the sender has put
// in its ring into its port buffer, as much as a period carries.
namespace trevlo::jack {

using Clock = std::chrono::steady_clock;

// Several periods of the fullest port buffer (32 KB), so that the sender can stay a few
// periods ahead of the server.
inline constexpr std::size_t OutputRingBytes = 256 * 1024;
// A SysEx chunk is cut to fill the rest of a period's buffer only when the rest is worth it.
inline constexpr std::size_t MinSplitBytes = 64;
inline constexpr std::size_t RecordHeaderBytes = 3; // 16-bit length, flags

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
    midisvc::InputSink* sink = nullptr;
    // The other program's port we were connected from; empty for our own public port. Set
    // before the endpoint is published.
    std::string peer;
    bool peerGone = false; // checker side
    // What another program writes may be any bytes (running status, several messages in one
    // event, SysEx in pieces): read as a cable's stream, they become events.
    midisvc::MidiFramer framer;

    // Answers the number of events the server delivered.
    jack_nframes_t Process(jack_nframes_t frames) noexcept
    {
        void* buffer = jack_port_get_buffer(port, frames);
        const jack_nframes_t count = jack_midi_get_event_count(buffer);
        if (count == 0)
            return 0;
        const auto now = Clock::now();
        for (jack_nframes_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) == 0)
                midisvc::ReceiveBytes(framer, *sink, event.buffer, event.size, now);
        }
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

} // namespace trevlo::jack
