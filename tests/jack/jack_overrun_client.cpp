// A JACK client for the tests that overruns its period on purpose, as a browser or a DAW on a
// desktop without real-time scheduling does: once every EVERY_MS its process callback sleeps
// SLEEP_MS, far past the end of its period. jackd2 then holds the whole server up and tells
// every client of an xrun; PipeWire goes on without it. Either way it is the late one, not the
// programs beside it.
//
//   jack_overrun_client CLIENT SLEEP_MS EVERY_MS
//
// It has a MIDI port each way (CLIENT:in, CLIENT:out) that carry nothing: with SLEEP_MS 0 it
// is an idle peer to connect to, and to kill. Prints "ready" once active, then "overruns N"
// at its end (SIGTERM or SIGINT).
#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct State
{
    jack_port_t* out = nullptr;
    std::chrono::milliseconds sleep{0};
    std::chrono::milliseconds every{0};
    Clock::time_point last = Clock::now();
    std::atomic<unsigned> overruns{0};
};

std::atomic<bool> stop{false};

int Process(jack_nframes_t frames, void* arg)
{
    auto& s = *static_cast<State*>(arg);
    jack_midi_clear_buffer(jack_port_get_buffer(s.out, frames));
    const auto now = Clock::now();
    if (s.sleep.count() > 0 && now - s.last >= s.every) {
        s.last = now;
        std::this_thread::sleep_for(s.sleep);
        s.overruns.fetch_add(1);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s CLIENT SLEEP_MS EVERY_MS\n", argv[0]);
        return 2;
    }
    State s;
    s.sleep = std::chrono::milliseconds(std::strtol(argv[2], nullptr, 10));
    s.every = std::chrono::milliseconds(std::strtol(argv[3], nullptr, 10));
    jack_status_t status{};
    jack_client_t* client = jack_client_open(argv[1], JackNoStartServer, &status);
    if (!client) {
        std::fprintf(stderr, "no JACK server (status 0x%x)\n", static_cast<unsigned>(status));
        return 2;
    }
    s.out = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_port_t* in = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client, &Process, &s);
    if (!s.out || !in || jack_activate(client) != 0) {
        std::fprintf(stderr, "cannot register or activate\n");
        return 2;
    }
    std::signal(SIGTERM, [](int) { stop.store(true); });
    std::signal(SIGINT, [](int) { stop.store(true); });
    std::printf("ready\n");
    std::fflush(stdout);
    while (!stop.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    jack_deactivate(client);
    jack_client_close(client);
    std::printf("overruns %u\n", s.overruns.load());
    return 0;
}
