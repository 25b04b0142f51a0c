// Sends a SysEx dump of 1 MB and of 16 MB through TMidiOutput into the Loopback and takes it
// back through TMidiInput on the UI thread, the way the receiving display does, and prints
// throughput, events per second and the bytes lost (which must be 0).
#include "MidiIn.h"
#include "MidiOut.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// Each round sends a patterned dump in pieces and lets the event loop call a handler that compares
// what arrives with the dump, byte by byte. The handler advances the count that the waiting loop
// watches, so a round ends only while events are being processed. main adds missing and wrong
// bytes into one loss figure.
struct Figures
{
    double seconds = 0;
    std::size_t received = 0;
    std::size_t events = 0;
    std::size_t mismatched = 0;
};

Figures RoundTrip(std::size_t size)
{
    std::vector<std::uint8_t> dump(size);
    for (std::size_t i = 0; i < size; ++i)
        dump[i] = static_cast<std::uint8_t>((i * 13 + i / 100) & 0x7F);
    dump.front() = 0xF0;
    dump.back() = 0xF7;

    TMidiInput in;
    TMidiOutput out;
    in.SetDeviceID(0);
    out.SetDeviceID(0);
    Figures f;
    in.OnEventsArrived = [&](TMidiInput* sender) {
        while (sender->PendingCount() > 0) {
            auto e = sender->TakeEvent();
            if (!e)
                break;
            ++f.events;
            for (std::uint16_t i = 0; i < e->LongLength; ++i, ++f.received)
                if (f.received >= size || e->LongData[i] != dump[f.received])
                    ++f.mismatched;
        }
    };
    if (!in.Open() || !out.Open()) {
        std::puts("cannot open the Loopback");
        return f;
    }
    in.Start();
    const auto start = std::chrono::steady_clock::now();
    // Must fit the 16-bit length of SendLong. 1 MiB goes out as 17 full pieces and one of 28,576
    // bytes.
    constexpr std::size_t Piece = 60000;
    for (std::size_t at = 0; at < size; at += Piece)
        out.SendLong(dump.data() + at, static_cast<std::uint16_t>(std::min(Piece, size - at)));
    QDeadlineTimer deadline(600000);
    // The 50 ms limit lets the deadline be checked even when nothing arrives; if bytes are
    // missing, the round lasts the full ten minutes.
    while (f.received < size && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    in.Stop();
    in.Close();
    out.Close();
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::printf("%-8s %10s %12s %14s %12s\n", "dump", "seconds", "MB/s", "events/s", "bytes lost");
    for (const std::size_t mb : {1u, 16u}) {
        const std::size_t size = mb * 1024 * 1024;
        const Figures f = RoundTrip(size);
        // For example, 576 bytes missing and 10 wrong give 586.
        const std::size_t lost = (size > f.received ? size - f.received : 0) + f.mismatched;
        std::printf("%4zu MB  %10.3f %12.2f %14.0f %12zu\n", mb, f.seconds,
                    static_cast<double>(size) / (1024.0 * 1024.0) / f.seconds,
                    static_cast<double>(f.events) / f.seconds, lost);
    }
    return 0;
}
