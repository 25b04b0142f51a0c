// A JACK MIDI receiver for the tests that keeps every event the server delivers: the process
// callback only copies into memory sized beforehand, and the file is written at the end. It
// also watches its own periods, so a test can tell a loss of ours from a period the server
// skipped this receiver for.
//
//   jack_keep_receiver CLIENT OUTFILE EXPECTED_BYTES TIMEOUT_MS [FROM_PORT]
//
// Prints "ready" once its port (CLIENT:in) exists and, when FROM_PORT is given, is connected.
// Stops when EXPECTED_BYTES have arrived, 3 s after the last event, or at TIMEOUT_MS. Prints
// "bytes B events E skipped S xruns X ms T" (T: first to last byte) and exits 0 when B ==
// EXPECTED_BYTES, else 1; 2 on a usage or server error. With KEEP_RECEIVER_TIMES=PATH set it
// also writes, per event, the frame it arrived at and its size ("rate R period P" first), for tests
// that judge pauses.
#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

struct State
{
    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t capacity = 0;
    std::atomic<std::size_t> used{0};
    std::atomic<std::size_t> overflow{0};
    std::atomic<std::uint64_t> events{0};
    std::atomic<std::uint64_t> skipped{0};
    std::atomic<std::uint64_t> xruns{0};
    std::atomic<bool> gone{false};
    std::atomic<bool> resized{false}; // PipeWire's frame time jumps with the quantum
    jack_nframes_t lastStart = 0;
    jack_nframes_t lastFrames = 0;
    // Arrival frame and size of the first events, when asked for.
    std::unique_ptr<jack_nframes_t[]> times;
    std::unique_ptr<std::uint32_t[]> sizes;
    std::size_t timesCapacity = 0;
    std::atomic<std::size_t> timed{0};
};

int Process(jack_nframes_t frames, void* arg)
{
    auto& s = *static_cast<State*>(arg);
    const jack_nframes_t start = jack_last_frame_time(s.client);
    if (s.resized.exchange(false))
        s.lastFrames = 0;
    if (s.lastFrames > 0) {
        const jack_nframes_t ahead = start - (s.lastStart + s.lastFrames);
        if (ahead > 0 && ahead < 0x80000000u)
            s.skipped.fetch_add((ahead + s.lastFrames - 1) / s.lastFrames);
    }
    s.lastStart = start;
    s.lastFrames = frames;
    void* buffer = jack_port_get_buffer(s.port, frames);
    const jack_nframes_t count = jack_midi_get_event_count(buffer);
    std::size_t used = s.used.load(std::memory_order_relaxed);
    for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, buffer, i) != 0)
            continue;
        if (const std::size_t t = s.timed.load(std::memory_order_relaxed); t < s.timesCapacity) {
            s.times[t] = start + event.time;
            s.sizes[t] = static_cast<std::uint32_t>(event.size);
            s.timed.store(t + 1, std::memory_order_release);
        }
        const std::size_t n = std::min(event.size, s.capacity - used);
        std::memcpy(s.bytes.get() + used, event.buffer, n);
        used += n;
        s.overflow.fetch_add(event.size - n);
    }
    s.events.fetch_add(count);
    s.used.store(used, std::memory_order_release);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s CLIENT OUTFILE EXPECTED_BYTES TIMEOUT_MS [FROM_PORT]\n",
                     argv[0]);
        return 2;
    }
    const std::string name = argv[1];
    const std::size_t expected = std::strtoull(argv[3], nullptr, 10);
    const long timeoutMs = std::strtol(argv[4], nullptr, 10);
    State s;
    s.capacity = expected + 1024 * 1024;
    s.bytes = std::make_unique<unsigned char[]>(s.capacity);
    const char* timesPath = std::getenv("KEEP_RECEIVER_TIMES");
    if (timesPath && *timesPath) {
        s.timesCapacity = expected + 1024;
        s.times = std::make_unique<jack_nframes_t[]>(s.timesCapacity);
        s.sizes = std::make_unique<std::uint32_t[]>(s.timesCapacity);
    }
    jack_status_t status{};
    s.client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (!s.client) {
        std::fprintf(stderr, "no JACK server (status 0x%x)\n", static_cast<unsigned>(status));
        return 2;
    }
    s.port = jack_port_register(s.client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(s.client, &Process, &s);
    jack_set_xrun_callback(
        s.client, [](void* arg) { return static_cast<State*>(arg)->xruns.fetch_add(1), 0; }, &s);
    jack_set_buffer_size_callback(
        s.client,
        [](jack_nframes_t, void* arg) { return static_cast<State*>(arg)->resized.store(true), 0; },
        &s);
    jack_on_shutdown(
        s.client, [](void* arg) { static_cast<State*>(arg)->gone.store(true); }, &s);
    if (!s.port || jack_activate(s.client) != 0) {
        std::fprintf(stderr, "cannot register or activate\n");
        return 2;
    }
    if (argc > 5 && jack_connect(s.client, argv[5], jack_port_name(s.port)) != 0) {
        std::fprintf(stderr, "cannot connect %s\n", argv[5]);
        return 2;
    }
    const auto sampleRate = static_cast<unsigned>(jack_get_sample_rate(s.client));
    const auto period = static_cast<unsigned>(jack_get_buffer_size(s.client));
    std::printf("ready %s\n", jack_port_name(s.port));
    std::fflush(stdout);

    using Clock = std::chrono::steady_clock;
    const auto begin = Clock::now();
    auto lastChange = begin;
    auto firstByte = begin;
    std::size_t seen = 0;
    while (!s.gone.load()) {
        const std::size_t now = s.used.load(std::memory_order_acquire);
        if (now != seen) {
            if (seen == 0)
                firstByte = Clock::now();
            seen = now;
            lastChange = Clock::now();
        }
        if (now >= expected)
            break;
        if (seen > 0 && Clock::now() - lastChange > std::chrono::seconds(3))
            break;
        if (Clock::now() - begin > std::chrono::milliseconds(timeoutMs))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Anything beyond what was asked for is a fault too: let it show.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (!s.gone.load())
        jack_deactivate(s.client);
    const std::size_t got = s.used.load(std::memory_order_acquire);
    if (FILE* out = std::fopen(argv[2], "wb")) {
        std::fwrite(s.bytes.get(), 1, got, out);
        std::fclose(out);
    }
    if (s.timesCapacity > 0) {
        if (FILE* out = std::fopen(timesPath, "w")) {
            std::fprintf(out, "rate %u period %u\n", sampleRate, period);
            const std::size_t n = s.timed.load(std::memory_order_acquire);
            for (std::size_t i = 0; i < n; ++i)
                std::fprintf(out, "%u %u\n", static_cast<unsigned>(s.times[i]),
                             static_cast<unsigned>(s.sizes[i]));
            std::fclose(out);
        }
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(lastChange - firstByte);
    std::printf("bytes %zu events %llu skipped %llu xruns %llu ms %lld\n", got + s.overflow.load(),
                static_cast<unsigned long long>(s.events.load()),
                static_cast<unsigned long long>(s.skipped.load()),
                static_cast<unsigned long long>(s.xruns.load()),
                static_cast<long long>(ms.count()));
    std::fflush(stdout);
    if (!s.gone.load())
        jack_client_close(s.client);
    return got + s.overflow.load() == expected ? 0 : 1;
}
