// Prints how fast 1 MB of SysEx crosses the kernel's "Midi Through Port-0" and how many
// bytes were lost (which must be 0): through the ALSA transport alone, and through the MIDI
// ports over the driver core as the program uses them.
#include "AlsaSequencer.h"
#include "AlsaTransport.h"
#include "DriverService.h"
#include "MidiIn.h"
#include "MidiOut.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <vector>

using trevlo::alsa::AlsaEndpoint;
using trevlo::alsa::AlsaInputSink;
using trevlo::alsa::AlsaSequencer;

namespace {

constexpr std::size_t DumpBytes = 1024 * 1024;
// Keep this at 1 or more, since Report reads a middle element of the sorted rates, and odd, so
// that this element is the true median.
constexpr int Runs = 3;
constexpr const char* Through = "Midi Through Port-0";

// Bytes between the first and last count 0 to 127 over and over, so none has the high bit set and
// 0xF0 and 0xF7 occur just once each, at the two ends. Both receivers rely on that to recognise
// the end of the dump.
std::vector<std::uint8_t> Dump()
{
    std::vector<std::uint8_t> b(DumpBytes);
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<std::uint8_t>(i % 128);
    b.front() = 0xF0;
    b.back() = 0xF7;
    return b;
}

// What one run measured. The flag is set only when the received bytes equal the dump in both
// length and content.
struct Figures
{
    double seconds = 0;
    std::size_t received = 0;
    bool same = false;
};

// Collects what the transport delivers. The mutex guards Bytes and Ended, which TransportRun reads
// while it holds the same lock.
class CountingSink : public AlsaInputSink
{
public:
    void ShortReceived(const std::uint8_t*, std::size_t, TimePoint) noexcept override {}
    void SysexReceived(const std::uint8_t* data, std::size_t length, bool last,
                       TimePoint) noexcept override
    {
        std::lock_guard lock(M);
        Bytes.insert(Bytes.end(), data, data + length);
        // Or-ing keeps the flag set once a last piece has arrived, whatever follows it.
        Ended |= last;
        Cv.notify_all();
    }
    void SysexBroken(TimePoint) noexcept override
    {
        std::lock_guard lock(M);
        // A broken message also ends the wait, so the run reports its loss at once instead of
        // sitting out the timeout.
        Ended = true;
        Cv.notify_all();
    }
    void EventsLost(TimePoint) noexcept override {}
    void SourceGone() noexcept override {}

    std::mutex M;
    std::condition_variable Cv;
    std::vector<std::uint8_t> Bytes;
    bool Ended = false;
};

// The result points into the caller's list, so that list must outlive it. Null means that no
// endpoint has exactly this name.
const AlsaEndpoint* Find(const std::vector<AlsaEndpoint>& list)
{
    for (const auto& e : list)
        if (e.Name == Through)
            return &e;
    return nullptr;
}

bool TransportRun(AlsaSequencer& seq, const std::vector<std::uint8_t>& dump, Figures& f)
{
    const auto inputs = seq.Inputs();
    const auto outputs = seq.Outputs();
    const AlsaEndpoint* from = Find(inputs);
    const AlsaEndpoint* to = Find(outputs);
    if (!from || !to)
        return false;
    // The sink is handed over by reference and must stay alive until CloseInput.
    CountingSink sink;
    const int in = seq.OpenInput(*from, sink);
    const int out = seq.OpenOutput(*to);
    if (in <= 0 || out <= 0)
        return false;
    QElapsedTimer clock;
    clock.start();
    const auto sent = seq.SendLong(out, dump.data(), dump.size());
    {
        std::unique_lock lock(sink.M);
        // The predicate is tested before sleeping, so an end that arrived while SendLong was still
        // running is not missed. Without an end the wait gives up after 120 seconds and the run
        // counts with what has come.
        sink.Cv.wait_for(lock, std::chrono::seconds(120), [&] { return sink.Ended; });
        // Read before the comparison below, so that comparing a megabyte is not part of the time.
        f.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        f.received = sink.Bytes.size();
        f.same = sink.Bytes == dump;
    }
    seq.CloseInput(in);
    seq.CloseOutput(out);
    // A failed send still counts as a run; the missing bytes then show up in Report.
    if (!sent.Ok())
        std::printf("  the send failed: %s\n", AlsaSequencer::ErrorText(sent.Error).c_str());
    return true;
}

// Devices whose capabilities cannot be read are skipped, and the first exact match wins.
std::int32_t InputNamed(const std::string& name)
{
    for (std::uint32_t i = 0; i < midisvc::midiInGetNumDevs(); ++i) {
        midisvc::MIDIINCAPS caps;
        if (midisvc::midiInGetDevCaps(static_cast<std::int32_t>(i), caps) == 0 &&
            caps.szPname == name)
            return static_cast<std::int32_t>(i);
    }
    return NoDevice;
}

std::int32_t OutputNamed(const std::string& name)
{
    for (std::uint32_t i = 0; i < midisvc::midiOutGetNumDevs(); ++i) {
        midisvc::MIDIOUTCAPS caps;
        if (midisvc::midiOutGetDevCaps(static_cast<std::int32_t>(i), caps) == 0 &&
            caps.szPname == name)
            return static_cast<std::int32_t>(i);
    }
    return NoDevice;
}

bool PortsRun(const std::vector<std::uint8_t>& dump, Figures& f)
{
    TMidiInput in;
    TMidiOutput out;
    in.SetDeviceID(InputNamed(Through));
    out.SetDeviceID(OutputNamed(Through));
    std::vector<std::uint8_t> got;
    bool ended = false;
    // The handler fills got and ended without a lock, so it has to run on the thread that polls
    // them below.
    in.OnEventsArrived = [&](TMidiInput* port) {
        while (port->PendingCount() > 0) {
            const auto ev = port->TakeEvent();
            if (!ev)
                break;
            if (ev->LongLength > 0) {
                got.insert(got.end(), ev->LongData, ev->LongData + ev->LongLength);
                // Only the dump's final byte is 0xF7, so a piece ending in it completes the dump.
                ended |= ev->LongData[ev->LongLength - 1] == 0xF7;
            }
        }
    };
    if (!in.Open() || !out.Open())
        return false;
    in.Start();
    QElapsedTimer clock;
    // 1,048,576 bytes make 1,048 messages of 1,000 bytes and a last one of 576. The cap also keeps
    // the length within 16 bits.
    clock.start();
    // As the workbench sends a dump: one long message per line of up to 1,000 bytes.
    for (std::size_t pos = 0; pos < dump.size(); pos += 1000)
        out.SendLong(dump.data() + pos,
                     static_cast<std::uint16_t>(std::min<std::size_t>(1000, dump.size() - pos)));
    // Events are processed here while waiting, for at most 120 seconds from the start of the
    // clock.
    while (!ended && clock.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    f.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    f.received = got.size();
    f.same = got == dump;
    // Lets queued output finish before the ports close. The figures are already taken, so this
    // does not count towards them.
    while (out.PendingLongCount() > 0 && clock.elapsed() < 150000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    in.Stop();
    in.Close();
    out.Close();
    return true;
}

bool Report(const char* what, const std::vector<Figures>& runs)
{
    bool whole = true;
    std::vector<double> rates;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto& f = runs[i];
        // Based on the bytes that arrived, in units of 1,000,000: a whole dump in 0.5 seconds
        // gives about 2.10 MB/s.
        const double rate = static_cast<double>(f.received) / f.seconds / 1e6;
        rates.push_back(rate);
        // The sizes are unsigned, so receiving more than was sent must give 0 here rather than
        // wrap round.
        const std::size_t lost = DumpBytes > f.received ? DumpBytes - f.received : 0;
        std::printf("%-10s run %zu: %8.3f s  %7.2f MB/s  bytes lost %zu%s\n", what, i + 1,
                    f.seconds, rate, lost, f.same || lost ? "" : "  (bytes differ)");
        whole &= f.same;
    }
    std::sort(rates.begin(), rates.end());
    std::printf("%-10s median %.2f MB/s over %zu runs of %zu bytes\n", what,
                rates[rates.size() / 2], runs.size(), DumpBytes);
    return whole;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const auto dump = Dump();
    bool whole = true;
    {
        auto seq = AlsaSequencer::Open("Trevlo Bench");
        if (!seq) {
            std::printf("no ALSA sequencer here: nothing to measure\n");
            return 1;
        }
        std::vector<Figures> runs(Runs);
        for (auto& f : runs)
            if (!TransportRun(*seq, dump, f)) {
                std::printf("\"%s\" is not there\n", Through);
                return 1;
            }
        whole &= Report("transport", runs);
    }
    {
        // The service is declared before the scope that refers to it and so outlives it.
        midisvc::DriverService service;
        service.Register(midisvc::DriverSlot::Alsa, trevlo::alsa::CreateAlsaTransport());
        midisvc::ScopedMidiService scope(service);
        std::vector<Figures> runs(Runs);
        for (auto& f : runs)
            if (!PortsRun(dump, f)) {
                std::printf("the ports could not open \"%s\"\n", Through);
                return 1;
            }
        whole &= Report("ports", runs);
    }
    // Success needs every run of both parts to return the dump unchanged; speed has no influence.
    return whole ? 0 : 1;
}
