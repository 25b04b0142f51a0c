// 64 KB in 256-byte SysEx messages through the driver core's sender into a line that drains
// at DIN speed (3,125 B/s) and at ten times that, with and without a pause after each
// message, and with the byte-rate cap doing the holding back on a fast line. Prints the time
// taken against the line's own time (bytes / rate, plus the pauses) and the CPU the process
// used meanwhile, as a share of one core.
//
//   bench_pacing [KILOBYTES]     (default 64)
#include "DrainingOutput.h"
#include "MidiOutDevice.h"

#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

using namespace midisvc;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t MessageBytes = 256;

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Case
{
    const char* name;
    std::uint32_t lineRate; // 0: the line takes everything at once
    std::uint32_t pauseMs;
    std::uint32_t capRate; // our own byte-rate cap, 0: none
};

void Run(const Case& c, std::size_t total)
{
    auto wire = std::make_shared<DrainingWire>();
    wire->rate = c.lineRate;
    DoneCount done;
    MidiOutDevice device(&DoneCount::Callback, reinterpret_cast<std::uintptr_t>(&done),
                         std::make_unique<DrainingOutput>(wire));
    device.SetPacing({c.pauseMs, c.capRate});

    const std::size_t count = total / MessageBytes;
    std::deque<std::vector<std::uint8_t>> data;
    std::deque<MIDIHDR> headers;
    const double cpuBefore = CpuSeconds();
    const auto start = Clock::now();
    for (std::size_t m = 0; m < count; ++m) {
        auto& bytes = data.emplace_back(MessageBytes);
        bytes.front() = 0xF0;
        for (std::size_t i = 1; i + 1 < MessageBytes; ++i)
            bytes[i] = static_cast<std::uint8_t>((m + i) & 0x7F);
        bytes.back() = 0xF7;
        MIDIHDR& h = headers.emplace_back();
        h.lpData = bytes.data();
        h.dwBufferLength = static_cast<std::uint32_t>(bytes.size());
        if (device.PrepareHeader(&h, MIDIHDR_SIZE) != MMSYSERR_NOERROR ||
            device.LongMsg(&h, MIDIHDR_SIZE) != MMSYSERR_NOERROR) {
            std::fprintf(stderr, "the driver core refused message %zu\n", m);
            std::exit(1);
        }
    }
    {
        std::unique_lock lock(done.mutex);
        done.changed.wait(lock, [&] { return done.done >= count; });
    }
    // Done means handed over; the line still lets out what it holds.
    Clock::time_point lastLeft;
    {
        std::lock_guard lock(wire->mutex);
        lastLeft = wire->leftAt.empty() ? Clock::now() : wire->leftAt.back();
    }
    const auto now = Clock::now();
    if (lastLeft > now)
        std::this_thread::sleep_until(lastLeft);
    const double seconds = std::chrono::duration<double>(lastLeft - start).count();
    const double cpu = CpuSeconds() - cpuBefore;
    const double rate =
        c.capRate && (c.lineRate == 0 || c.capRate < c.lineRate) ? c.capRate : c.lineRate;
    // The pause comes between messages: none after the last one is waited for here.
    const double ideal = static_cast<double>(count * MessageBytes) / rate +
                         static_cast<double>(count - 1) * c.pauseMs / 1000.0;
    std::printf("%-34s %6zu B  %8.3f s  ideal %8.3f s  ratio %.4f  cpu %.2f %% of a core\n", c.name,
                count * MessageBytes, seconds, ideal, seconds / ideal,
                100.0 * cpu / std::chrono::duration<double>(Clock::now() - start).count());
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t kilobytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const std::size_t total = kilobytes * 1024;
    const Case cases[] = {
        {"line 3,125 B/s", 3125, 0, 0},
        {"line 31,250 B/s", 31250, 0, 0},
        {"line 3,125 B/s, 150 ms pauses", 3125, 150, 0},
        {"line 31,250 B/s, 150 ms pauses", 31250, 150, 0},
        {"fast line, our cap 3,125 B/s", 0, 0, 3125},
        {"fast line, our cap 31,250 B/s", 0, 0, 31250},
    };
    for (const Case& c : cases)
        Run(c, total);
    return 0;
}
