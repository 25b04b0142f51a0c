// The driver core's threads under load, without Qt: a 4 MB SysEx and a stream of notes go
// through the real Loopback while a consumer thread takes the buffers from a TEventRing and
// hands them back, as the input port does. Every byte must arrive, in order. Run under
// ThreadSanitizer, it also checks the core's hand-overs between its threads.
#include "Circbuf.h"
#include "DriverService.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace midisvc;

namespace {

// Shared between the service's callback and main: the callback puts entries in, main takes them
// out. One refused entry makes the comparison meaningless, so a non-zero dropped ends the run.
struct Consumer
{
    TEventRing* ring = RingCreate(1024);
    std::atomic<int> dropped{0};
};

// Runs on the service's side and must not wait: when the ring is full the event is counted and
// given up. A long message cut by an error is queued like a whole one, and the byte comparison in
// main decides whether anything is missing.
void Callback(void*, std::uint32_t message, std::uintptr_t instance, std::uintptr_t p1,
              std::uintptr_t p2) noexcept
{
    auto* c = reinterpret_cast<Consumer*>(instance);
    if (message == MIM_DATA || message == MIM_LONGDATA || message == MIM_LONGERROR) {
        TRingEntry e{static_cast<std::uint32_t>(p2),
                     message == MIM_DATA ? static_cast<std::uint32_t>(p1) : 0u,
                     message == MIM_DATA ? nullptr : reinterpret_cast<MIDIHDR*>(p1)};
        if (!RingPut(c->ring, e))
            c->dropped.fetch_add(1);
    }
}

} // namespace

int main()
{
    DriverService service;
    Consumer consumer;
    HMIDIIN in = nullptr;
    HMIDIOUT out = nullptr;
    if (service.InOpen(in, 0, &Callback, reinterpret_cast<std::uintptr_t>(&consumer),
                       CALLBACK_FUNCTION) != 0 ||
        service.OutOpen(out, 0, nullptr, 0, 0) != 0) {
        std::puts("FAIL: the Loopback does not open");
        return 1;
    }
    // The service keeps pointers to the header and its data, so each Buf lives behind a unique_ptr
    // and stays put when the vector grows.
    struct Buf
    {
        std::vector<std::uint8_t> data = std::vector<std::uint8_t>(1000);
        MIDIHDR header{};
    };
    std::vector<std::unique_ptr<Buf>> buffers;
    // These hold 16,000 bytes in all, while the dump has 4,194,304. It can pass only if the
    // consumer keeps handing buffers back, about 260 times round.
    for (int i = 0; i < 16; ++i) {
        auto b = std::make_unique<Buf>();
        b->header.lpData = b->data.data();
        b->header.dwBufferLength = 1000;
        if (service.InPrepareHeader(in, &b->header, MIDIHDR_SIZE) != 0 ||
            service.InAddBuffer(in, &b->header, MIDIHDR_SIZE) != 0) {
            std::puts("FAIL: buffers refused");
            return 1;
        }
        buffers.push_back(std::move(b));
    }
    (void)service.InStart(in);

    constexpr std::size_t Size = 4 * 1024 * 1024;
    constexpr int Notes = 2000;
    std::vector<std::uint8_t> dump(Size);
    // The mask keeps the values below 0x80, as SysEx data must be. The i / 200 term breaks the
    // 128-byte period of i * 31, so a lost or repeated block shows up: at 200 the value is 6201 &
    // 0x7F, or 0x39.
    for (std::size_t i = 0; i < Size; ++i)
        dump[i] = static_cast<std::uint8_t>((i * 31 + i / 200) & 0x7F);
    dump.front() = 0xF0;
    dump.back() = 0xF7;
    std::vector<MIDIHDR> headers;
    constexpr std::size_t Piece = 60000;
    // 4,194,304 bytes make 69 pieces of 60,000 and a last one of 54,304, so 70 headers.
    headers.reserve(Size / Piece + 1);
    for (std::size_t at = 0; at < Size; at += Piece) {
        MIDIHDR h{};
        h.lpData = dump.data() + at;
        h.dwBufferLength = static_cast<std::uint32_t>(std::min(Piece, Size - at));
        headers.push_back(h);
    }
    // Written only by the main thread; the sender reads it to learn when the dump has arrived.
    std::atomic<std::size_t> received{0};
    // Notes paced like a player, so the ring of 1024 never has to drop one; half before the
    // dump and half once it has arrived, while the core's threads are still busy.
    auto sendNotes = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            if (i % 64 == 63)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            (void)service.OutShortMsg(out, 0x90u | (static_cast<std::uint32_t>(i % 128) << 8) |
                                               0x400000u);
        }
    };
    std::thread sender([&] {
        sendNotes(0, Notes / 2);
        for (auto& h : headers) {
            (void)service.OutPrepareHeader(out, &h, MIDIHDR_SIZE);
            // Not ready means try again. Any other answer, success included, moves on to the next
            // piece.
            while (service.OutLongMsg(out, &h, MIDIHDR_SIZE) == MIDIERR_NOTREADY)
                std::this_thread::yield();
        }
        // Bounded, so that the join below returns even when bytes stop arriving. The limit is
        // shorter than the main loop's five minutes.
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(4);
        while (received.load() < Size && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sendNotes(Notes / 2, Notes);
    });

    std::size_t mismatched = 0;
    int notes = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while ((received < Size || notes < Notes) && consumer.dropped == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        // Peek leaves the entry in the ring until RingDrop at the end of the pass, so each one is
        // removed only after it has been checked.
        TRingEntry e{};
        if (!RingPeek(consumer.ring, e)) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            continue;
        }
        if (e.LongHeader) {
            std::size_t at = received.load();
            for (std::uint32_t i = 0; i < e.LongHeader->dwBytesRecorded; ++i, ++at)
                if (at >= Size || e.LongHeader->lpData[i] != dump[at])
                    ++mismatched;
            // The bytes must be compared before the buffer goes back, because the service may
            // write to it again from then on.
            received.store(at);
            (void)service.InAddBuffer(in, e.LongHeader, MIDIHDR_SIZE);
        } else {
            // The mask checks status 90 and velocity 40 together. The key has to equal the running
            // count modulo 128, which also catches a note lost or out of order.
            if ((e.ShortMessage & 0xFF00FF) != 0x400090 ||
                ((e.ShortMessage >> 8) & 0xFF) != static_cast<std::uint32_t>(notes % 128))
                ++mismatched;
            ++notes;
        }
        (void)RingDrop(consumer.ring);
    }
    // The sender uses the output handle, so it must be finished before the reset and close.
    sender.join();
    (void)service.OutReset(out);
    (void)service.OutClose(out);
    (void)service.InReset(in);
    (void)service.InClose(in);
    // Freed after the input is closed, since the callback puts the buffers returned by the reset
    // into this ring.
    RingFree(consumer.ring);
    std::printf("%zu of %zu bytes, %d of %d notes, %zu mismatched, %d dropped\n", received.load(),
                Size, notes, Notes, mismatched, consumer.dropped.load());
    const bool ok =
        received.load() == Size && notes == Notes && mismatched == 0 && consumer.dropped == 0;
    if (!ok)
        std::puts("FAIL");
    return ok ? 0 : 1;
}
