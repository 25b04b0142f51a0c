#include "MidiInDevice.h"

#include "ChunkRing.h"
#include "DeviceNews.h"
#include "HeaderRules.h"
#include "MsClock.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace midisvc {

namespace {

// Short messages that may wait behind a SysEx whose buffers are all with the port.
constexpr std::size_t MaxWaitingMarks = 1u << 20;

std::uint32_t Packed(const std::uint8_t* message, std::size_t count) noexcept
{
    std::uint32_t packed = 0;
    for (std::size_t i = 0; i < count && i < 3; ++i)
        packed |= static_cast<std::uint32_t>(message[i]) << (8 * i);
    return packed;
}

enum class RunEnd
{
    Open,
    Complete, // ended by F7
    Cut,      // ended by a status byte or a failure: incomplete
    Overflow, // bytes were lost: incomplete, always reported
};

// What arrived, in order, and waits for the port: a short message, or a run of SysEx whose
// bytes that found no buffer yet wait in the backlog.
struct Mark
{
    bool isShort = false;
    bool loss = false; // short: events lost here, told in their place
    std::uint32_t packed = 0;
    std::uint32_t ms = 0;
    std::size_t count = 0; // bytes of this run in the backlog
    RunEnd end = RunEnd::Open;
};

enum class Step
{
    Next,
    Wait
};

} // namespace

struct MidiInDevice::Impl final : InputSink
{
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
    // SysEx bytes that came while every buffer waited with the port.
    std::deque<std::uint8_t> backlog;
    std::deque<Mark> marks;
    bool inSysex = false;
    bool discarding = false; // the SysEx in progress has overflowed
    std::uint64_t lost = 0;
    std::uint64_t losses = 0; // times something was lost
    std::string lastError;

    Impl(MidiCallback cb, std::uintptr_t inst) : callback(cb), instance(inst) {}

    // -- the transport's thread --

    void Receive(const MidiEvent& event,
                 std::chrono::steady_clock::time_point when) noexcept override
    {
        if (event.kind == MidiEvent::Kind::None)
            return;
        if (!chunks.Put(event, when)) {
            // Counted with what did not fit, at least once: a note of the loss is a loss too.
            const std::uint64_t gone =
                event.kind == MidiEvent::Kind::Loss ? event.lost : event.Size();
            lostInRing.fetch_add(std::max<std::uint64_t>(gone, 1), std::memory_order_relaxed);
        }
        Wake();
    }

    bool Takes(const MidiEvent& event) const noexcept override
    {
        return ChunkRing::ChunksFor(event) <= chunks.FreeChunks();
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

    // -- taking the events in, under mutex --

    void Handle(const ChunkRing::Chunk& chunk, std::uint32_t ms)
    {
        switch (chunk.kind) {
        case MidiEvent::Kind::Short:
            ShortMessage(Packed(chunk.bytes, chunk.count), ms);
            break;
        case MidiEvent::Kind::Sysex:
            SysexPiece(chunk, ms);
            break;
        case MidiEvent::Kind::Cut:
            EndSysex(RunEnd::Cut);
            break;
        case MidiEvent::Kind::Loss:
            Lose(chunk.lost, ms);
            break;
        case MidiEvent::Kind::None:
            break;
        }
    }

    void ShortMessage(std::uint32_t packed, std::uint32_t ms)
    {
        if ((packed & 0xFF) >= 0xF8) {
            // Real-time bytes go at once, even past a SysEx that waits for buffers, but never
            // past the messages that were complete before them.
            Dispatch();
            Call(MIM_DATA, packed, ms);
            return;
        }
        EndSysex(RunEnd::Cut); // a status byte ends a SysEx in progress
        ShortMark(packed, ms);
    }

    void SysexPiece(const ChunkRing::Chunk& chunk, std::uint32_t ms)
    {
        if (chunk.first) {
            EndSysex(RunEnd::Cut);
            inSysex = true;
        }
        if (!inSysex)
            return; // the rest of a SysEx whose beginning went with a loss
        SysexBytes(chunk.bytes, chunk.count, ms);
        if (chunk.last)
            EndSysex(RunEnd::Complete);
    }

    // The run of SysEx in progress, at the back of the marks.
    Mark& OpenRun(std::uint32_t ms)
    {
        if (marks.empty() || marks.back().isShort || marks.back().end != RunEnd::Open) {
            Mark mark;
            mark.ms = ms;
            marks.push_back(mark);
        }
        return marks.back();
    }

    void SysexBytes(const std::uint8_t* bytes, std::size_t count, std::uint32_t ms)
    {
        if (discarding) {
            lost += count;
            return;
        }
        const bool running =
            !marks.empty() && !marks.back().isShort && marks.back().end == RunEnd::Open;
        if (backlog.size() >= CoreInputBacklogBytes) {
            Overflow(count, running, ms);
            return;
        }
        Mark& run = OpenRun(ms);
        // Nothing waits before these bytes: straight into the port's buffers.
        if (marks.size() == 1 && run.count == 0) {
            const std::size_t n = FillBuffers(bytes, count, run.ms);
            bytes += n;
            count -= n;
        }
        const std::size_t n = std::min(count, CoreInputBacklogBytes - backlog.size());
        backlog.insert(backlog.end(), bytes, bytes + n);
        run.count += n;
        if (n < count)
            Overflow(count - n, true, ms);
    }

    // The backlog is full: the SysEx in progress loses the rest of its bytes. A message of
    // which nothing is kept has no mark to carry its cut: its loss is told on its own, as a
    // flood of short messages is.
    void Overflow(std::size_t gone, bool hasMark, std::uint32_t ms)
    {
        if (!hasMark)
            Call(MIM_ERROR, 0, ms);
        discarding = true;
        lost += gone;
        ++losses;
    }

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
    }

    // -- handing over to the port, under mutex --

    // The buffer to fill next; false while every buffer waits with the port.
    bool TakeBuffer(std::uint32_t ms) noexcept
    {
        if (current)
            return true;
        if (buffers.empty())
            return false;
        current = buffers.front();
        buffers.pop_front();
        current->dwBytesRecorded = 0;
        currentMs = ms;
        return true;
    }

    [[nodiscard]] std::size_t Room() const noexcept
    {
        return current->dwBufferLength - current->dwBytesRecorded;
    }

    // n bytes were written into the buffer being filled: a full one goes back, good data so
    // far, or cut when they were the last of a run that ended incomplete. True for the latter.
    bool Recorded(std::size_t n, bool cutEnd) noexcept
    {
        current->dwBytesRecorded += static_cast<std::uint32_t>(n);
        if (current->dwBytesRecorded < current->dwBufferLength)
            return false;
        GiveBack(std::exchange(current, nullptr), cutEnd ? MIM_LONGERROR : MIM_LONGDATA, currentMs);
        return cutEnd;
    }

    void GiveBackCurrent(std::uint32_t message) noexcept
    {
        if (current)
            GiveBack(std::exchange(current, nullptr), message, currentMs);
    }

    // Copies as much as the buffers take; answers how much that was.
    std::size_t FillBuffers(const std::uint8_t* bytes, std::size_t count, std::uint32_t ms) noexcept
    {
        std::size_t done = 0;
        while (done < count && TakeBuffer(ms)) {
            const std::size_t n = std::min(Room(), count - done);
            std::memcpy(current->lpData + current->dwBytesRecorded, bytes + done, n);
            done += n;
            (void)Recorded(n, false);
        }
        return done;
    }

    void Dispatch() noexcept
    {
        while (!marks.empty() && DispatchMark(marks.front()) == Step::Next)
            marks.pop_front();
    }

    // Hands one mark to the port; Wait leaves it at the front until a buffer comes back or
    // the rest of its SysEx arrives.
    Step DispatchMark(Mark& mark) noexcept
    {
        if (mark.isShort) {
            Call(mark.loss ? MIM_ERROR : MIM_DATA, mark.packed, mark.ms);
            return Step::Next;
        }
        while (mark.count > 0) {
            if (!TakeBuffer(mark.ms))
                return Step::Wait; // every buffer waits with the port: keep the bytes
            const std::size_t n = std::min(Room(), mark.count);
            std::copy_n(backlog.begin(), n, current->lpData + current->dwBytesRecorded);
            backlog.erase(backlog.begin(), backlog.begin() + static_cast<std::ptrdiff_t>(n));
            mark.count -= n;
            const bool cutEnd =
                mark.count == 0 && mark.end != RunEnd::Open && mark.end != RunEnd::Complete;
            if (Recorded(n, cutEnd))
                return Step::Next;
        }
        return EndRun(mark);
    }

    // A run whose bytes have all gone into buffers: its end, once it is known.
    Step EndRun(const Mark& mark) noexcept
    {
        switch (mark.end) {
        case RunEnd::Open:
            return Step::Wait; // more of this SysEx to come
        case RunEnd::Complete:
            GiveBackCurrent(MIM_LONGDATA);
            break;
        case RunEnd::Cut:
            GiveBackCurrent(MIM_LONGERROR);
            break;
        case RunEnd::Overflow:
            if (!TakeBuffer(mark.ms))
                return Step::Wait; // the loss is reported as soon as a buffer comes back
            GiveBackCurrent(MIM_LONGERROR);
            break;
        }
        return Step::Next;
    }

    // -- the device's own thread --

    // Answers whether there was anything in the ring.
    bool DrainRing()
    {
        bool worked = false;
        while (const ChunkRing::Chunk* chunk = chunks.Front()) {
            worked = true;
            std::lock_guard lock(mutex);
            if (started.load(std::memory_order_acquire))
                Handle(*chunk,
                       MsElapsed(startMs.load(std::memory_order_relaxed), MsOf(chunk->when)));
            chunks.PopFront();
            Dispatch();
        }
        return worked;
    }

    void TakeNewsOfTheTransport()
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

    void Run()
    {
        while (!stopping.load(std::memory_order_acquire)) {
            const std::uint32_t seen = wake.load(std::memory_order_acquire);
            const bool worked = DrainRing();
            TakeNewsOfTheTransport();
            if (!worked)
                wake.wait(seen, std::memory_order_acquire);
        }
    }

    void Reset()
    {
        started.store(false, std::memory_order_release);
        backlog.clear();
        marks.clear();
        inSysex = false;
        discarding = false;
        GiveBackCurrent(MIM_LONGDATA);
        while (!buffers.empty()) {
            MIDIHDR* header = buffers.front();
            buffers.pop_front();
            header->dwBytesRecorded = 0;
            GiveBack(header, MIM_LONGDATA, 0);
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
    EndThread();
}

void MidiInDevice::EndThread() noexcept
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
        MarkHeaderQueued(header);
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
    impl_->Reset();
    return MMSYSERR_NOERROR;
}

MMRESULT MidiInDevice::Close()
{
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->current || !impl_->buffers.empty())
            return MIDIERR_STILLPLAYING;
    }
    EndThread();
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

} // namespace midisvc
