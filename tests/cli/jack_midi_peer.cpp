// A JACK MIDI peer for the trevlo-cli tests, standing for an instrument:
//
//   jack_midi_peer CLIENT answer        answers every Universal Identity Request that reaches
//                                       CLIENT:in with an Identity Reply on CLIENT:out
//   jack_midi_peer CLIENT dumps GAP_MS  once CLIENT:out is connected, sends three dumps with
//                                       GAP_MS of quiet between them, then prints "sent"
//
// Prints "ready" once its ports exist. Runs until SIGTERM: a peer that quit would end a
// capture as a device that went away.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const unsigned char Request[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
// Roland, family 19 02, member 03 00, version 01 00 00 00, device 10.
const unsigned char Reply[] = {0xF0, 0x7E, 0x10, 0x06, 0x02, 0x41, 0x19, 0x02,
                               0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0xF7};

struct Timed
{
    long atMs;
    std::vector<unsigned char> bytes;
};

struct State
{
    jack_port_t* in = nullptr;
    jack_port_t* out = nullptr;
    bool answer = false;
    std::vector<Timed> schedule;
    std::size_t next = 0;
    std::atomic<bool> connected{false};
    std::atomic<long long> connectedAt{0}; // steady clock, ms
    std::atomic<bool> done{false};
};

std::atomic<bool> Stop{false};

long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

int Process(jack_nframes_t frames, void* arg)
{
    auto& s = *static_cast<State*>(arg);
    void* outBuffer = jack_port_get_buffer(s.out, frames);
    jack_midi_clear_buffer(outBuffer);
    void* inBuffer = jack_port_get_buffer(s.in, frames);
    const jack_nframes_t count = jack_midi_get_event_count(inBuffer);
    for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, inBuffer, i) == 0 && s.answer &&
            event.size == sizeof Request && std::memcmp(event.buffer, Request, sizeof Request) == 0)
            jack_midi_event_write(outBuffer, 0, Reply, sizeof Reply);
    }
    if (!s.connected.load() || s.next >= s.schedule.size())
        return 0;
    const long long since = NowMs() - s.connectedAt.load();
    while (s.next < s.schedule.size() && s.schedule[s.next].atMs <= since) {
        const auto& bytes = s.schedule[s.next].bytes;
        if (jack_midi_event_write(outBuffer, 0, bytes.data(), bytes.size()) != 0)
            break; // full: the rest goes in the next period
        ++s.next;
    }
    if (s.next >= s.schedule.size())
        s.done.store(true);
    return 0;
}

std::vector<unsigned char> SysEx(unsigned char maker, int length, unsigned char fill)
{
    std::vector<unsigned char> bytes{0xF0, maker};
    for (int i = 0; i < length; ++i)
        bytes.push_back(static_cast<unsigned char>((fill + i) & 0x7F));
    bytes.push_back(0xF7);
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: jack_midi_peer CLIENT answer | CLIENT dumps GAP_MS\n");
        return 2;
    }
    State state;
    const std::string mode = argv[2];
    if (mode == "answer") {
        state.answer = true;
    } else if (mode == "dumps" && argc == 4) {
        const long gap = std::atol(argv[3]);
        // A Roland data set of two messages, a Yamaha bulk dump, an identity reply, with a
        // note between the first two messages that is no part of any dump.
        state.schedule = {{200, SysEx(0x41, 20, 1)},
                          {220, {0x90, 0x3C, 0x40}},
                          {240, SysEx(0x41, 30, 2)},
                          {240 + gap * 2, SysEx(0x43, 3000, 3)},
                          {240 + gap * 4, std::vector<unsigned char>(Reply, Reply + sizeof Reply)}};
    } else {
        std::fprintf(stderr, "jack_midi_peer: unknown mode %s\n", mode.c_str());
        return 2;
    }
    jack_status_t status;
    jack_client_t* client = jack_client_open(argv[1], JackNoStartServer, &status);
    if (client == nullptr) {
        std::fprintf(stderr, "jack_midi_peer: no JACK server\n");
        return 2;
    }
    state.in = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    state.out = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client, Process, &state);
    if (state.in == nullptr || state.out == nullptr || jack_activate(client) != 0) {
        std::fprintf(stderr, "jack_midi_peer: cannot register its ports\n");
        return 2;
    }
    std::signal(SIGTERM, [](int) { Stop.store(true); });
    std::printf("ready\n");
    std::fflush(stdout);
    bool said = false;
    while (!Stop.load()) {
        if (!state.connected.load() && jack_port_connected(state.out) > 0) {
            state.connectedAt.store(NowMs());
            state.connected.store(true);
        }
        if (state.done.load() && !said) {
            said = true;
            std::printf("sent\n");
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    jack_client_close(client);
    return 0;
}
