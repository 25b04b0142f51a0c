#include "DriverCore.h"

#include "MidiFramer.h"

#include "MidiStatus.h"
#include "MsClock.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace midisvc {

namespace {

std::mutex deviceLostMutex;
DeviceLostListener deviceLostListener = nullptr;
void* deviceLostContext = nullptr;
DeviceLostListener missedListener = nullptr;
void* missedContext = nullptr;

void TellDeviceLost(const char* text) noexcept
{
    std::lock_guard lock(deviceLostMutex);
    if (deviceLostListener)
        deviceLostListener(deviceLostContext, text);
}

} // namespace

void SetDeviceLostListener(DeviceLostListener listener, void* context) noexcept
{
    std::lock_guard lock(deviceLostMutex);
    deviceLostListener = listener;
    deviceLostContext = context;
}

void SetMissedPeriodsListener(DeviceLostListener listener, void* context) noexcept
{
    std::lock_guard lock(deviceLostMutex);
    missedListener = listener;
    missedContext = context;
}

namespace {
std::atomic<std::uint64_t> missedReceiving{0};
std::atomic<std::uint64_t> missedSending{0};
std::atomic<std::uint64_t> serverLate{0};
std::atomic<bool> missedNotRealtime{false};
std::atomic<const char*> missedServer{"MIDI"};
// What the last announcement covered.
std::uint64_t announcedReceiving = 0;
std::uint64_t announcedSending = 0;
} // namespace

void CountMissedPeriods(const char* server, std::uint64_t whileReceiving,
                        std::uint64_t whileSending, bool serverRealtime) noexcept
{
    missedServer.store(server, std::memory_order_relaxed);
    if (!serverRealtime)
        missedNotRealtime.store(true, std::memory_order_relaxed);
    missedReceiving.fetch_add(whileReceiving, std::memory_order_relaxed);
    missedSending.fetch_add(whileSending, std::memory_order_relaxed);
}

void CountLatePeriods(const char* server, std::uint64_t periods, bool serverRealtime) noexcept
{
    missedServer.store(server, std::memory_order_relaxed);
    if (!serverRealtime)
        missedNotRealtime.store(true, std::memory_order_relaxed);
    serverLate.fetch_add(periods, std::memory_order_relaxed);
}

MissedPeriods MissedPeriodsSoFar() noexcept
{
    return {missedReceiving.load(std::memory_order_relaxed),
            missedSending.load(std::memory_order_relaxed),
            !missedNotRealtime.load(std::memory_order_relaxed),
            missedServer.load(std::memory_order_relaxed),
            serverLate.load(std::memory_order_relaxed)};
}

MissedPeriods MissedPeriodsSince(const MissedPeriods& before) noexcept
{
    MissedPeriods now = MissedPeriodsSoFar();
    now.receiving -= std::min(now.receiving, before.receiving);
    now.sending -= std::min(now.sending, before.sending);
    now.late -= std::min(now.late, before.late);
    return now;
}

std::string MissedPeriodsText(const MissedPeriods& missed, bool whileSending)
{
    const std::uint64_t periods = whileSending ? missed.sending : missed.receiving;
    const std::string_view server = missed.server;
    std::string text =
        std::to_string(periods) + (periods == 1 ? " period of the " : " periods of the ");
    text += server;
    text += periods == 1 ? " server was missed while " : " server were missed while ";
    text += whileSending ? "sending" : "receiving";
    text += ": data may be lost.";
    if (!missed.realtime)
        text += " The server does not run in real time, so a busy machine can make it skip us.";
    return text;
}

std::string LatePeriodsText(const MissedPeriods& missed, bool whileSending)
{
    const std::string_view server = missed.server;
    std::string text = "The ";
    text += server;
    text += " server ran late ";
    text += missed.late == 1 ? "once" : std::to_string(missed.late) + " times";
    text += whileSending ? " while sending" : " while receiving";
    text += ", held up by another program: that program's data may be incomplete; ours went ";
    text += whileSending ? "out" : "in";
    text += " whole.";
    return text;
}

void AnnounceMissedPeriods() noexcept
{
    try {
        std::lock_guard lock(deviceLostMutex);
        const MissedPeriods now = MissedPeriodsSoFar();
        MissedPeriods news = now;
        news.receiving = now.receiving - announcedReceiving;
        news.sending = now.sending - announcedSending;
        announcedReceiving = now.receiving;
        announcedSending = now.sending;
        if (news.receiving == 0 && news.sending == 0)
            return;
        // One line: when both were busy, the send is what the user did last.
        const std::string text = MissedPeriodsText(news, news.sending > 0);
        if (missedListener)
            missedListener(missedContext, text.c_str());
    } catch (...) {
        // Out of memory for one line of text: the figures stay counted for the callers.
    }
}
namespace {

bool IsValidHeader(const MIDIHDR* header, std::uint32_t size) noexcept
{
    return header && size >= sizeof(MIDIHDR) && header->lpData && header->dwBufferLength > 0;
}

// The header rules that input and output share; each runs under the device's lock.
MMRESULT PrepareValidHeader(MIDIHDR* header, std::uint32_t size, std::mutex& mutex)
{
    if (!IsValidHeader(header, size))
        return MMSYSERR_INVALPARAM;
    std::lock_guard lock(mutex);
    header->dwFlags |= MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT UnprepareIdleHeader(MIDIHDR* header, std::uint32_t size, std::mutex& mutex)
{
    if (!header || size < sizeof(MIDIHDR))
        return MMSYSERR_INVALPARAM;
    std::lock_guard lock(mutex);
    if ((header->dwFlags & MHDR_INQUEUE) != 0)
        return MIDIERR_STILLPLAYING;
    header->dwFlags &= ~MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

// May this header be handed to the device: prepared, and not handed over already.
MMRESULT QueueableHeader(const MIDIHDR* header) noexcept
{
    if ((header->dwFlags & MHDR_PREPARED) == 0)
        return MIDIERR_UNPREPARED;
    if ((header->dwFlags & MHDR_INQUEUE) != 0)
        return MIDIERR_STILLPLAYING;
    return MMSYSERR_NOERROR;
}

// Bytes from the transport's thread to the device's own thread: a lock-free ring of fixed
// chunks with one producer and one consumer, allocated when the device opens.
class ChunkRing
{
public:
    static constexpr std::size_t ChunkBytes = 240;
    static constexpr std::size_t Chunks = 4096; // about 1 MB in flight

    struct Chunk
    {
        std::chrono::steady_clock::time_point when;
        std::uint32_t count;
        bool loss; // no bytes: the transport lost lostBytes (0: an unknown amount) here
        std::uint64_t lostBytes;
        std::uint8_t bytes[ChunkBytes];
    };

    ChunkRing() : chunks_(std::make_unique<Chunk[]>(Chunks)) {}

    [[nodiscard]] std::size_t FreeChunks() const noexcept
    {
        return Chunks -
               (head_.load(std::memory_order_acquire) - tail_.load(std::memory_order_acquire));
    }

    // Producer. Answers the bytes that did not fit.
    std::size_t Put(const std::uint8_t* bytes, std::size_t count,
                    std::chrono::steady_clock::time_point when) noexcept
    {
        std::uint64_t head = head_.load(std::memory_order_relaxed);
        const std::uint64_t tail = tail_.load(std::memory_order_acquire);
        while (count > 0 && head - tail < Chunks) {
            Chunk& chunk = chunks_[head % Chunks];
            const std::size_t n = std::min(count, ChunkBytes);
            std::memcpy(chunk.bytes, bytes, n);
            chunk.count = static_cast<std::uint32_t>(n);
            chunk.loss = false;
            chunk.lostBytes = 0;
            chunk.when = when;
            bytes += n;
            count -= n;
            ++head;
        }
        head_.store(head, std::memory_order_release);
        return count;
    }

    // Producer: a loss, in order with the bytes around it. False when the ring is full.
    bool PutLoss(std::uint64_t bytes, std::chrono::steady_clock::time_point when) noexcept
    {
        const std::uint64_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) >= Chunks)
            return false;
        Chunk& chunk = chunks_[head % Chunks];
        chunk.count = 0;
        chunk.loss = true;
        chunk.lostBytes = bytes;
        chunk.when = when;
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    // Consumer.
    [[nodiscard]] const Chunk* Front() const noexcept
    {
        const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
        if (head_.load(std::memory_order_acquire) == tail)
            return nullptr;
        return &chunks_[tail % Chunks];
    }
    void PopFront() noexcept { tail_.fetch_add(1, std::memory_order_release); }

private:
    std::unique_ptr<Chunk[]> chunks_;
    alignas(64) std::atomic<std::uint64_t> head_{0};
    alignas(64) std::atomic<std::uint64_t> tail_{0};
};

} // namespace

std::size_t ShortMessageBytes(std::uint32_t message, bool& sysexOpen, std::uint8_t& runningStatus,
                              std::uint8_t out[3]) noexcept
{
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(message & 0xFF),
                                   static_cast<std::uint8_t>((message >> 8) & 0xFF),
                                   static_cast<std::uint8_t>((message >> 16) & 0xFF)};
    const std::uint8_t first = bytes[0];
    // A packed word cannot tell a 00 that was meant from the padding of a shorter message.
    // Where the status byte gives no length (SysEx bytes) the trailing zeros are padding: no
    // byte goes out that nobody gave. A caller that means a SysEx of exactly its bytes sends
    // it as a long message.
    std::size_t given = 3;
    while (given > 1 && bytes[given - 1] == 0)
        --given;

    // A dump line that ends a SysEx ("12 34 F7", "F7") continues the open SysEx: up to and
    // including its F7, or its data bytes when it holds no F7.
    if (sysexOpen && (first < 0x80 || first == 0xF7)) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < given; ++i) {
            const std::uint8_t b = bytes[i];
            if (b >= 0x80 && b != 0xF7)
                break;
            out[n++] = b;
            if (b == 0xF7) {
                sysexOpen = false;
                break;
            }
        }
        return n;
    }
    if (first >= 0xF8) {
        out[0] = first; // realtime: alone, and it leaves a SysEx open
        return 1;
    }
    if (first == 0xF0) {
        std::size_t n = 0;
        out[n++] = first;
        sysexOpen = true;
        runningStatus = 0;
        for (std::size_t i = 1; i < given; ++i) {
            if (bytes[i] >= 0x80 && bytes[i] != 0xF7)
                break;
            out[n++] = bytes[i];
            if (bytes[i] == 0xF7) {
                sysexOpen = false;
                break;
            }
        }
        return n;
    }
    if (first < 0x80) {
        // Running status: as many data bytes as the last channel status takes. Without one
        // they belong to no message and no receiver could read them.
        if (runningStatus == 0)
            return 0;
        const auto n = static_cast<std::size_t>(DataBytesAfter(runningStatus));
        std::copy(bytes, bytes + n, out);
        return n;
    }
    sysexOpen = false;
    runningStatus = first < 0xF0 ? first : 0;
    const std::size_t n = 1 + static_cast<std::size_t>(DataBytesAfter(first));
    std::copy(bytes, bytes + n, out);
    return n;
}

// ---------------------------------------------------------------------------------------
// Input

struct MidiInDevice::Impl final : InputSink
{
    // Short messages that may wait behind a SysEx whose buffers are all with the port.
    static constexpr std::size_t MaxWaitingMarks = 1u << 20;

    enum class RunEnd
    {
        Open,
        Complete, // ended by F7
        Cut,      // ended by a status byte or a failure: incomplete
        Overflow, // bytes were lost: incomplete, always reported
    };
    struct Mark
    {
        bool isShort = false;
        bool loss = false; // short: events lost here, told in their place
        std::uint32_t packed = 0;
        std::uint32_t ms = 0;
        std::size_t count = 0; // SysEx bytes of this run in sysexBytes
        RunEnd end = RunEnd::Open;
    };

    MidiInDevice* owner = nullptr;
    MidiCallback callback;
    std::uintptr_t instance;
    std::unique_ptr<TransportInput> endpoint;
    ChunkRing chunks;

    std::atomic<std::uint32_t> wake{0};
    std::atomic<bool> stopping{false};
    std::atomic<bool> started{false};
    std::atomic<std::uint32_t> startMs{0};
    std::atomic<std::uint64_t> lostInRing{0};
    std::atomic<bool> failed{false};
    std::array<char, 256> failText{};
    std::atomic<bool> failTextSet{false};
    std::thread worker;

    // Everything below is under mutex; callbacks are made while holding it, so they never
    // run on two threads at once.
    mutable std::mutex mutex;
    std::deque<MIDIHDR*> buffers; // handed over by the port, in order
    MIDIHDR* current = nullptr;   // the buffer being filled
    std::uint32_t currentMs = 0;
    std::deque<std::uint8_t> sysexBytes;
    std::deque<Mark> marks;
    MidiFramer framer;
    bool inSysex = false;
    bool discarding = false; // the SysEx in progress has overflowed
    std::uint64_t lost = 0;
    std::uint64_t losses = 0; // times something was lost
    std::string lastError;

    Impl(MidiCallback cb, std::uintptr_t inst) : callback(cb), instance(inst) {}

    void Receive(const std::uint8_t* bytes, std::size_t count,
                 std::chrono::steady_clock::time_point when) noexcept override
    {
        const std::size_t left = chunks.Put(bytes, count, when);
        if (left > 0)
            lostInRing.fetch_add(left, std::memory_order_relaxed);
        Wake();
    }

    void Lost(std::uint64_t bytes, std::chrono::steady_clock::time_point when) noexcept override
    {
        // A ring too full for the note of it: counted with what did not fit, at least once.
        if (!chunks.PutLoss(bytes, when))
            lostInRing.fetch_add(std::max<std::uint64_t>(bytes, 1), std::memory_order_relaxed);
        Wake();
    }

    std::size_t Space() const noexcept override
    {
        return chunks.FreeChunks() * ChunkRing::ChunkBytes;
    }

    void Fail(std::string_view reason) noexcept override
    {
        if (!failTextSet.exchange(true)) {
            const std::size_t n = std::min(reason.size(), failText.size() - 1);
            std::memcpy(failText.data(), reason.data(), n);
            failText[n] = '\0';
        }
        failed.store(true, std::memory_order_release);
        Wake();
    }

    void Wake() noexcept
    {
        wake.fetch_add(1, std::memory_order_release);
        wake.notify_one();
    }

    void Call(std::uint32_t message, std::uintptr_t p1, std::uintptr_t p2) noexcept
    {
        if (callback)
            callback(owner, message, instance, p1, p2);
    }

    void GiveBack(MIDIHDR* header, std::uint32_t message, std::uint32_t ms) noexcept
    {
        header->dwFlags = (header->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE;
        Call(message, reinterpret_cast<std::uintptr_t>(header), ms);
    }

    // -- parsing, under mutex --

    void EndSysex(RunEnd end)
    {
        if (!inSysex)
            return;
        inSysex = false;
        if (discarding)
            end = RunEnd::Overflow;
        discarding = false;
        if (!marks.empty() && !marks.back().isShort && marks.back().end == RunEnd::Open)
            marks.back().end = end;
    }

    void SysexByte(std::uint8_t b, std::uint32_t ms)
    {
        if (discarding) {
            ++lost;
            return;
        }
        if (sysexBytes.size() >= CoreInputBacklogBytes) {
            // A message of which nothing is kept has no mark to carry its cut: its loss is
            // told on its own, as a flood of short messages is.
            if (marks.empty() || marks.back().isShort || marks.back().end != RunEnd::Open)
                Call(MIM_ERROR, 0, ms);
            discarding = true;
            ++lost;
            ++losses;
            return;
        }
        if (marks.empty() || marks.back().isShort || marks.back().end != RunEnd::Open) {
            Mark mark;
            mark.ms = ms;
            marks.push_back(mark);
        }
        sysexBytes.push_back(b);
        ++marks.back().count;
    }

    void ShortMark(std::uint32_t packed, std::uint32_t ms, bool loss = false)
    {
        if (marks.size() >= MaxWaitingMarks) {
            lost += loss ? 0 : 3; // a flood behind a SysEx that waits for buffers
            Call(MIM_ERROR, packed, ms);
            return;
        }
        Mark mark;
        mark.isShort = true;
        mark.loss = loss;
        mark.packed = packed;
        mark.ms = ms;
        marks.push_back(mark);
    }

    // The chunk's bytes as the framer cuts them.
    void Parse(const std::uint8_t* bytes, std::size_t count, std::uint32_t ms)
    {
        std::size_t at = 0;
        for (;;) {
            const MidiFramer::Step step = framer.Next(bytes + at, count - at);
            framer.Take(step);
            at += step.used;
            const MidiEvent& e = step.event;
            switch (e.kind) {
            case MidiEvent::Kind::None:
            case MidiEvent::Kind::Loss:
                return;
            case MidiEvent::Kind::Short:
                if (e.message[0] >= 0xF8) {
                    // Real-time bytes go at once, even past a SysEx that waits for buffers,
                    // but never past the messages that were complete before them.
                    Dispatch();
                    Call(MIM_DATA, e.message[0], ms);
                } else {
                    std::uint32_t packed = 0;
                    for (std::size_t i = 0; i < e.count; ++i)
                        packed |= static_cast<std::uint32_t>(e.message[i]) << (8 * i);
                    ShortMark(packed, ms);
                }
                break;
            case MidiEvent::Kind::Sysex:
                if (e.first) {
                    EndSysex(RunEnd::Cut);
                    inSysex = true;
                }
                for (std::size_t i = 0; i < e.count; ++i)
                    SysexByte(e.bytes[i], ms);
                if (e.last)
                    EndSysex(RunEnd::Complete);
                break;
            case MidiEvent::Kind::Cut:
                EndSysex(RunEnd::Cut);
                break;
            }
        }
    }

    // The transport lost bytes here: what was in progress is incomplete. Inside a SysEx the
    // cut message tells it; elsewhere the loss is told on its own, in its place.
    void Lose(std::uint64_t bytes, std::uint32_t ms)
    {
        lost += bytes;
        ++losses;
        if (inSysex)
            discarding = true;
        else
            ShortMark(0, ms, true);
        EndSysex(RunEnd::Overflow);
        framer.Lose();
    }

    // -- handing over, under mutex --

    void Dispatch() noexcept
    {
        while (!marks.empty() && DispatchMark(marks.front()) == Step::Next)
            marks.pop_front();
    }

    enum class Step
    {
        Next,
        Wait
    };

    // Hands one mark to the port; Wait leaves it at the front until a buffer comes back or
    // the rest of its SysEx arrives.
    Step DispatchMark(Mark& mark) noexcept
    {
        if (mark.isShort) {
            Call(mark.loss ? MIM_ERROR : MIM_DATA, mark.packed, mark.ms);
            return Step::Next;
        }
        while (mark.count > 0) {
            if (!current) {
                if (buffers.empty())
                    return Step::Wait; // every buffer waits with the port: keep the bytes
                current = buffers.front();
                buffers.pop_front();
                current->dwBytesRecorded = 0;
                currentMs = mark.ms;
            }
            const std::size_t room = current->dwBufferLength - current->dwBytesRecorded;
            const std::size_t n = std::min(room, mark.count);
            std::copy_n(sysexBytes.begin(), n, current->lpData + current->dwBytesRecorded);
            sysexBytes.erase(sysexBytes.begin(),
                             sysexBytes.begin() + static_cast<std::ptrdiff_t>(n));
            current->dwBytesRecorded += static_cast<std::uint32_t>(n);
            mark.count -= n;
            if (current->dwBytesRecorded == current->dwBufferLength) {
                // A full buffer is good data so far; an incomplete end is reported below.
                MIDIHDR* full = current;
                current = nullptr;
                const bool last = mark.count == 0 && mark.end != RunEnd::Open;
                if (last && mark.end != RunEnd::Complete) {
                    GiveBack(full, MIM_LONGERROR, currentMs);
                    return Step::Next;
                }
                GiveBack(full, MIM_LONGDATA, currentMs);
            }
        }
        switch (mark.end) {
        case RunEnd::Open:
            return Step::Wait; // more of this SysEx to come
        case RunEnd::Complete:
            if (current) {
                GiveBack(current, MIM_LONGDATA, currentMs);
                current = nullptr;
            }
            break;
        case RunEnd::Cut:
            if (current) {
                GiveBack(current, MIM_LONGERROR, currentMs);
                current = nullptr;
            }
            break;
        case RunEnd::Overflow:
            if (!current) {
                if (buffers.empty())
                    return Step::Wait; // the loss is reported as soon as a buffer comes back
                current = buffers.front();
                buffers.pop_front();
                current->dwBytesRecorded = 0;
                currentMs = mark.ms;
            }
            GiveBack(current, MIM_LONGERROR, currentMs);
            current = nullptr;
            break;
        }
        return Step::Next;
    }

    void Run()
    {
        while (!stopping.load(std::memory_order_acquire)) {
            const std::uint32_t seen = wake.load(std::memory_order_acquire);
            bool worked = false;
            while (const ChunkRing::Chunk* chunk = chunks.Front()) {
                worked = true;
                std::lock_guard lock(mutex);
                if (started.load(std::memory_order_acquire)) {
                    const std::uint32_t ms =
                        MsElapsed(startMs.load(std::memory_order_relaxed), MsOf(chunk->when));
                    if (chunk->loss)
                        Lose(chunk->lostBytes, ms);
                    else
                        Parse(chunk->bytes, chunk->count, ms);
                }
                chunks.PopFront();
                Dispatch();
            }
            {
                std::lock_guard lock(mutex);
                if (const std::uint64_t dropped = lostInRing.exchange(0)) {
                    // The transport outran this thread: what was in progress is incomplete.
                    Lose(dropped, 0);
                }
                if (failed.load(std::memory_order_acquire) && failTextSet.load()) {
                    if (lastError.empty()) {
                        lastError = failText.data();
                        TellDeviceLost(lastError.c_str());
                    }
                    EndSysex(RunEnd::Cut);
                }
                Dispatch();
            }
            if (!worked)
                wake.wait(seen, std::memory_order_acquire);
        }
    }
};

MidiInDevice::MidiInDevice(MidiCallback callback, std::uintptr_t instance)
    : impl_(std::make_unique<Impl>(callback, instance))
{
    impl_->owner = this;
    impl_->worker = std::thread([this] { impl_->Run(); });
}

MidiInDevice::~MidiInDevice()
{
    impl_->endpoint.reset();
    impl_->stopping.store(true, std::memory_order_release);
    impl_->Wake();
    if (impl_->worker.joinable())
        impl_->worker.join();
}

InputSink& MidiInDevice::Sink() noexcept
{
    return *impl_;
}

void MidiInDevice::Attach(std::unique_ptr<TransportInput> endpoint)
{
    impl_->endpoint = std::move(endpoint);
}

MMRESULT MidiInDevice::PrepareHeader(MIDIHDR* header, std::uint32_t size)
{
    return PrepareValidHeader(header, size, impl_->mutex);
}

MMRESULT MidiInDevice::AddBuffer(MIDIHDR* header, std::uint32_t size)
{
    if (!IsValidHeader(header, size))
        return MMSYSERR_INVALPARAM;
    {
        std::lock_guard lock(impl_->mutex);
        if (const MMRESULT refused = QueueableHeader(header); refused != MMSYSERR_NOERROR)
            return refused;
        header->dwFlags = (header->dwFlags | MHDR_INQUEUE) & ~MHDR_DONE;
        header->dwBytesRecorded = 0;
        impl_->buffers.push_back(header);
    }
    impl_->Wake(); // bytes may be waiting for this buffer
    return MMSYSERR_NOERROR;
}

MMRESULT MidiInDevice::UnprepareHeader(MIDIHDR* header, std::uint32_t size)
{
    return UnprepareIdleHeader(header, size, impl_->mutex);
}

MMRESULT MidiInDevice::Start()
{
    std::lock_guard lock(impl_->mutex);
    if (!impl_->started.load()) {
        impl_->startMs.store(MsNow());
        impl_->started.store(true, std::memory_order_release);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT MidiInDevice::Stop()
{
    std::lock_guard lock(impl_->mutex);
    impl_->started.store(false, std::memory_order_release);
    return MMSYSERR_NOERROR;
}

MMRESULT MidiInDevice::Reset()
{
    std::lock_guard lock(impl_->mutex);
    Impl& d = *impl_;
    d.started.store(false, std::memory_order_release);
    d.sysexBytes.clear();
    d.marks.clear();
    d.inSysex = false;
    d.discarding = false;
    d.framer.Reset();
    if (d.current) {
        d.GiveBack(d.current, MIM_LONGDATA, 0);
        d.current = nullptr;
    }
    while (!d.buffers.empty()) {
        MIDIHDR* header = d.buffers.front();
        d.buffers.pop_front();
        header->dwBytesRecorded = 0;
        d.GiveBack(header, MIM_LONGDATA, 0);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT MidiInDevice::Close()
{
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->current || !impl_->buffers.empty())
            return MIDIERR_STILLPLAYING;
    }
    impl_->endpoint.reset();
    impl_->stopping.store(true, std::memory_order_release);
    impl_->Wake();
    if (impl_->worker.joinable())
        impl_->worker.join();
    return MMSYSERR_NOERROR;
}

std::uint64_t MidiInDevice::LostBytes() const noexcept
{
    std::lock_guard lock(impl_->mutex);
    return impl_->lost + impl_->lostInRing.load();
}

std::uint64_t MidiInDevice::Losses() const noexcept
{
    std::lock_guard lock(impl_->mutex);
    return impl_->losses + (impl_->lostInRing.load() > 0 ? 1 : 0);
}

std::string MidiInDevice::LastError() const
{
    std::lock_guard lock(impl_->mutex);
    if (impl_->lastError.empty() && impl_->failTextSet.load())
        return impl_->failText.data();
    return impl_->lastError;
}

// ---------------------------------------------------------------------------------------
// Output

namespace {
// The most a reset waits for what the transport had taken to leave.
constexpr auto ResetDrainTime = std::chrono::seconds(2);
} // namespace

struct MidiOutDevice::Impl
{
    struct Item
    {
        MIDIHDR* header = nullptr;  // a long message, or
        std::uint8_t bytes[3] = {}; // a short one
        std::size_t count = 0;
    };

    MidiOutDevice* owner = nullptr;
    MidiCallback callback;
    std::uintptr_t instance;
    std::unique_ptr<TransportOutput> endpoint;
    std::thread sender;
    // An F0 has gone out without its end; changed by the sender thread only while busy.
    bool wireSysexOpen = false;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Item> queue;
    std::size_t queuedBytes = 0;
    MIDIHDR* sending = nullptr; // the long message on the sender thread
    bool busy = false;
    bool pausing = false; // after a SysEx, everything sent, the receiver given its time
    bool abort = false;
    bool stopping = false;
    bool failed = false;
    std::string lastError;
    // Bytes queued since the open, bytes the transport has taken, and of those the bytes
    // known to have left (the transport drained after taking them).
    std::uint64_t queuedTotal = 0;
    std::uint64_t pushedTotal = 0;
    std::uint64_t leftTotal = 0;
    // The stream as queued (UI thread): decides what a short message means.
    bool sysexOpen = false;
    std::uint8_t runningStatus = 0;
    OutputPacer pacer; // under mutex

    Impl(MidiCallback cb, std::uintptr_t inst, std::unique_ptr<TransportOutput> ep)
        : callback(cb), instance(inst), endpoint(std::move(ep))
    {}

    // Under mutex. An output gone is told like an input gone: a program with only an output
    // open hears of it too, also when it is not sending.
    void MarkFailed()
    {
        if (failed)
            return;
        failed = true;
        lastError = endpoint->ErrorText();
        TellDeviceLost(lastError.c_str());
    }

    // Under mutex. Also learns of a transport that failed while nothing was being sent.
    bool EndpointFailed()
    {
        if (!failed && endpoint && endpoint->Failed())
            MarkFailed();
        return failed;
    }

    // The last touch of the header: once it is marked, the port may free it at any time.
    // left: the transport said its bytes have left; else it is reported as not sent.
    void Done(MIDIHDR* header, bool left) noexcept
    {
        MarkHeaderDone(header, left);
        if (callback)
            callback(owner, MOM_DONE, instance, reinterpret_cast<std::uintptr_t>(header), 0);
    }

    // Sender thread, without the lock: what the transport knows to have left so far.
    void LearnLeft()
    {
        if (const auto left = endpoint->BytesLeft()) {
            std::lock_guard lock(mutex);
            leftTotal = std::max(leftTotal, std::min(*left, pushedTotal));
        }
    }

    // Sender thread, without the lock. False when aborted or failed.
    bool Push(const std::uint8_t* bytes, std::size_t count)
    {
        while (count > 0) {
            std::size_t slice = count;
            {
                std::unique_lock lock(mutex);
                if (abort || stopping || (slice = PacedSlice(lock, count)) == 0)
                    return false;
            }
            const SendResult result = endpoint->Send(bytes, slice);
            if (result.taken > 0) {
                std::lock_guard lock(mutex);
                pacer.Took(OutputPacer::Clock::now(), result.taken);
            }
            if (result.failed) {
                std::lock_guard lock(mutex);
                MarkFailed();
                return false;
            }
            if (result.taken > 0) {
                std::lock_guard lock(mutex);
                pushedTotal += result.taken;
            }
            for (std::size_t i = 0; i < result.taken; ++i) {
                const std::uint8_t b = bytes[i];
                if (b == 0xF0)
                    wireSysexOpen = true;
                else if (b >= 0x80 && b < 0xF8)
                    wireSysexOpen = false;
            }
            bytes += result.taken;
            count -= result.taken;
            if (count > 0 && result.taken == 0)
                endpoint->WaitWritable(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Under the lock, sender thread: how much of count the rate cap lets go, once it lets
    // any; 0 when a reset or close ended the wait.
    std::size_t PacedSlice(std::unique_lock<std::mutex>& lock, std::size_t count)
    {
        for (;;) {
            OutputPacer::Clock::time_point readyAt;
            const std::size_t allowed = pacer.Allowance(OutputPacer::Clock::now(), count, readyAt);
            if (allowed > 0)
                return allowed;
            if (changed.wait_until(lock, readyAt, [&] { return abort || stopping; }))
                return 0;
        }
    }

    // Sender thread, under the lock: the pause a receiver needs after a SysEx message,
    // counted from when its last byte has left (or the transport has not drained for 2 s).
    // The message is reported done first: it is sent, only the next one waits.
    template <typename FinishLeaving>
    void PauseAfterSysex(std::unique_lock<std::mutex>& lock, FinishLeaving&& finishLeaving)
    {
        const std::uint32_t pauseMs = pacer.Pacing().pauseMs;
        bool drained = false;
        for (int waits = 0; !drained && !abort && !stopping && !failed && waits < 2000; ++waits) {
            lock.unlock();
            drained = endpoint->Drained();
            if (!drained)
                endpoint->WaitWritable(std::chrono::milliseconds(1));
            lock.lock();
        }
        if (abort || stopping || failed)
            return;
        finishLeaving(drained);
        changed.notify_all();
        const auto until = OutputPacer::Clock::now() + std::chrono::milliseconds(pauseMs);
        // Everything has left: a pause with nothing behind it holds up no outcome.
        pausing = true;
        changed.wait_until(lock, until, [&] { return abort || stopping; });
        pausing = false;
    }

    void Run()
    {
        // Long messages pushed whole and waiting for the transport to let their last byte
        // out. The next messages go on meanwhile: a dump of many short lines then shares the
        // transport's periods instead of waiting a period or two per line. The done reports
        // come, in order, once the transport has drained.
        // Each with the count of bytes pushed up to its end: as soon as the transport can
        // tell that much has left, it is reported done, so a count taken from the done
        // reports (a slow, paced dump stopped half way) is what has really gone.
        struct Leaving
        {
            MIDIHDR* header;
            std::uint64_t end; // UINT64_MAX: not pushed whole, it never leaves whole
        };
        std::deque<Leaving> leaving;
        // Bytes handed to the transport that it has not yet let out. Short messages have no
        // report of their own, so the device stays busy until they are gone: a program that
        // closes right after sending can wait for that (Sending) instead of guessing.
        bool unsent = false;
        const auto finishLeaving = [&](bool drained) {
            if (drained)
                leftTotal = pushedTotal;
            for (const Leaving& l : leaving)
                Done(l.header, drained && l.end != UINT64_MAX);
            leaving.clear();
            unsent = false;
        };
        const auto finishLeft = [&] {
            while (!leaving.empty() && leaving.front().end <= leftTotal) {
                Done(leaving.front().header, true);
                leaving.pop_front();
            }
        };
        std::unique_lock lock(mutex);
        for (;;) {
            if (leaving.empty() && !unsent) {
                busy = false;
                changed.notify_all();
                // Woken now and then to learn of a device that went away while idle.
                while (!changed.wait_for(lock, std::chrono::milliseconds(200),
                                         [&] { return stopping || !queue.empty(); })) {
                    if (EndpointFailed())
                        break;
                }
            }
            if (stopping) {
                finishLeaving(false);
                busy = false;
                changed.notify_all();
                return;
            }
            if (abort || failed) {
                // Cut off or gone: what was pushed, and for a lost device everything still
                // queued, is finished as it stands.
                finishLeaving(false);
                if (failed) {
                    while (!queue.empty()) {
                        if (queue.front().header)
                            Done(queue.front().header, false);
                        queue.pop_front();
                    }
                    queuedBytes = 0;
                }
                continue;
            }
            if (queue.empty()) {
                lock.unlock();
                const bool drained = endpoint->Drained();
                LearnLeft();
                if (!drained)
                    endpoint->WaitWritable(std::chrono::milliseconds(1));
                lock.lock();
                // A transport gone answers drained as nothing more will leave: that is no
                // news of the bytes. One that does not drain is still sending, for as long as
                // it takes: only its own failure, a reset or a close ends that, never a guess.
                if (EndpointFailed())
                    continue;
                if (drained)
                    finishLeaving(true);
                else
                    finishLeft();
                continue;
            }
            Item item = queue.front();
            queue.pop_front();
            busy = true;
            sending = item.header;
            lock.unlock();
            const std::uint8_t* bytes = item.header ? item.header->lpData : item.bytes;
            const std::size_t count = item.header ? item.header->dwBufferLength : item.count;
            const bool whole = Push(bytes, count);
            const bool endedSysex =
                whole && std::find(bytes, bytes + count, std::uint8_t{0xF7}) != bytes + count;
            const bool drained = endpoint->Drained();
            LearnLeft();
            lock.lock();
            const bool pause = endedSysex && pacer.Pacing().pauseMs > 0;
            queuedBytes -= item.header ? item.header->dwBufferLength : item.count;
            sending = nullptr;
            if (item.header)
                leaving.push_back({item.header, whole ? pushedTotal : UINT64_MAX});
            unsent = true;
            if (drained && !abort && !EndpointFailed())
                finishLeaving(true);
            else if (!abort && !failed)
                finishLeft();
            changed.notify_all();
            if (pause)
                PauseAfterSysex(lock, finishLeaving);
        }
    }
};

MidiOutDevice::MidiOutDevice(MidiCallback callback, std::uintptr_t instance,
                             std::unique_ptr<TransportOutput> endpoint)
    : impl_(std::make_unique<Impl>(callback, instance, std::move(endpoint)))
{
    impl_->owner = this;
    impl_->sender = std::thread([this] { impl_->Run(); });
}

MidiOutDevice::~MidiOutDevice()
{
    (void)Reset();
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->changed.notify_all();
    if (impl_->sender.joinable())
        impl_->sender.join();
}

MMRESULT MidiOutDevice::ShortMsg(std::uint32_t message)
{
    std::lock_guard lock(impl_->mutex);
    if (impl_->EndpointFailed())
        return MIDIERR_NOTREADY;
    Impl::Item item;
    item.count = ShortMessageBytes(message, impl_->sysexOpen, impl_->runningStatus, item.bytes);
    if (item.count == 0)
        return MMSYSERR_NOERROR;
    if (impl_->queuedBytes + item.count > CoreOutputQueueBytes)
        return MIDIERR_NOTREADY;
    impl_->queuedBytes += item.count;
    impl_->queuedTotal += item.count;
    impl_->queue.push_back(item);
    impl_->changed.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT MidiOutDevice::PrepareHeader(MIDIHDR* header, std::uint32_t size)
{
    return PrepareValidHeader(header, size, impl_->mutex);
}

MMRESULT MidiOutDevice::LongMsg(MIDIHDR* header, std::uint32_t size)
{
    if (!IsValidHeader(header, size))
        return MMSYSERR_INVALPARAM;
    std::lock_guard lock(impl_->mutex);
    if (const MMRESULT refused = QueueableHeader(header); refused != MMSYSERR_NOERROR)
        return refused;
    if (impl_->EndpointFailed() ||
        impl_->queuedBytes + header->dwBufferLength > CoreOutputQueueBytes)
        return MIDIERR_NOTREADY;
    header->dwFlags = (header->dwFlags | MHDR_INQUEUE) & ~MHDR_DONE;
    for (std::uint32_t i = 0; i < header->dwBufferLength; ++i) {
        const std::uint8_t b = header->lpData[i];
        if (b == 0xF0) {
            impl_->sysexOpen = true;
            impl_->runningStatus = 0;
        } else if (b == 0xF7) {
            impl_->sysexOpen = false;
        } else if (b >= 0x80 && b < 0xF8) {
            impl_->sysexOpen = false;
            impl_->runningStatus = b < 0xF0 ? b : 0;
        }
    }
    Impl::Item item;
    item.header = header;
    impl_->queuedBytes += header->dwBufferLength;
    impl_->queuedTotal += header->dwBufferLength;
    impl_->queue.push_back(item);
    impl_->changed.notify_all();
    return MMSYSERR_NOERROR;
}

MMRESULT MidiOutDevice::UnprepareHeader(MIDIHDR* header, std::uint32_t size)
{
    return UnprepareIdleHeader(header, size, impl_->mutex);
}

MMRESULT MidiOutDevice::Reset()
{
    std::unique_lock lock(impl_->mutex);
    impl_->abort = true;
    impl_->pacer.Restart();
    impl_->changed.notify_all(); // a paced sender waits on it
    while (!impl_->queue.empty()) {
        const Impl::Item& item = impl_->queue.front();
        impl_->queuedBytes -= item.header ? item.header->dwBufferLength : item.count;
        if (item.header)
            impl_->Done(item.header, false);
        impl_->queue.pop_front();
    }
    impl_->changed.wait(lock, [&] { return !impl_->busy; });
    impl_->abort = false;
    impl_->sysexOpen = false;
    impl_->runningStatus = 0;
    if (!impl_->failed && !impl_->stopping) {
        // The reset cut a SysEx short: end it, so the device does not wait for the rest. What
        // the transport had taken before the reset still leaves: the reset ends once it has
        // (an item of no bytes waits for that alone), so that the count of bytes that left
        // is what the receiver got.
        Impl::Item eox;
        if (impl_->wireSysexOpen) {
            eox.bytes[0] = 0xF7;
            eox.count = 1;
        }
        impl_->queuedBytes += eox.count;
        impl_->queue.push_back(eox);
        impl_->changed.notify_all();
        if (!impl_->changed.wait_for(lock, ResetDrainTime,
                                     [&] { return impl_->queue.empty() && !impl_->busy; })) {
            // A transport that does not drain: cut it off as it stands.
            impl_->abort = true;
            impl_->changed.notify_all();
            impl_->queue.clear();
            impl_->queuedBytes = 0;
            impl_->changed.wait(lock, [&] { return !impl_->busy; });
            impl_->abort = false;
        }
    }
    return MMSYSERR_NOERROR;
}

bool MidiOutDevice::Sending() const
{
    std::lock_guard lock(impl_->mutex);
    return (impl_->busy && !impl_->pausing) || !impl_->queue.empty();
}

MMRESULT MidiOutDevice::Close()
{
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->busy || !impl_->queue.empty())
            return MIDIERR_STILLPLAYING;
        impl_->stopping = true;
    }
    impl_->changed.notify_all();
    if (impl_->sender.joinable())
        impl_->sender.join();
    impl_->endpoint.reset();
    return MMSYSERR_NOERROR;
}

void MidiOutDevice::SetPacing(const OutputPacing& pacing)
{
    std::lock_guard lock(impl_->mutex);
    impl_->pacer.Configure(pacing);
    impl_->changed.notify_all();
}

std::string MidiOutDevice::LastError() const
{
    std::lock_guard lock(impl_->mutex);
    (void)impl_->EndpointFailed();
    return impl_->lastError;
}

void MidiOutDevice::ByteCounts(std::uint64_t& queued, std::uint64_t& left) const
{
    std::lock_guard lock(impl_->mutex);
    queued = impl_->queuedTotal;
    left = impl_->leftTotal;
}

} // namespace midisvc
