#include "MidiOutDevice.h"

#include "DeviceNews.h"
#include "HeaderRules.h"
#include "MidiFramer.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace midisvc {

namespace {

// The most a reset waits for what the transport had taken to leave.
constexpr auto ResetDrainTime = std::chrono::seconds(2);

// How many bytes of a packed short message carry something, read by the stream as it stands
// on the wire. A packed word cannot tell a 00 that was meant from the padding of a shorter
// message: its bytes are taken until they have made an event or one of them was dropped, and
// within a SysEx the zeros at its end are padding (no byte goes out that nobody gave). A
// caller that means a SysEx of exactly its bytes sends it as a long message.
std::size_t PackedLength(MidiFramer framer, const std::uint8_t bytes[3]) noexcept
{
    std::size_t given = 3;
    if (framer.InSysex() || bytes[0] == 0xF0) {
        while (given > 1 && bytes[given - 1] == 0)
            --given;
    }
    std::size_t at = 0;
    while (at < given) {
        const std::uint64_t dropped = framer.Dropped();
        // A status byte first abandons a message that an earlier word left half done: that
        // drop is the earlier word's, no sign that this one ends here.
        const bool abandons = at == 0 && framer.Partial() && bytes[0] >= 0x80 && bytes[0] < 0xF7 &&
                              bytes[0] != 0xF4 && bytes[0] != 0xF5;
        const MidiFramer::Step step = framer.Next(bytes + at, 1);
        framer.Take(step);
        at += step.used;
        const MidiEvent& e = step.event;
        if ((framer.Dropped() != dropped && !abandons) || e.kind == MidiEvent::Kind::Short ||
            (e.kind == MidiEvent::Kind::Sysex && e.last))
            return at;
    }
    return given;
}

enum class Sent
{
    Whole,
    Partly, // a reset, a close or a failure came in between
    Nothing,
};

} // namespace

struct MidiOutDevice::Impl
{
    struct Item
    {
        enum class Kind
        {
            Long,       // header
            Word,       // a packed short message, bytes lowest first
            EndOfSysex, // after a reset: ends a SysEx the reset cut short on the wire
        };
        Kind kind = Kind::Long;
        MIDIHDR* header = nullptr;
        std::uint8_t bytes[3] = {};
        std::size_t count = 0; // bytes counted in queuedBytes
    };
    // A long message pushed whole and waiting for the transport to let its last byte out, with
    // the count of bytes pushed up to its end: as soon as the transport can tell that much has
    // left, it is reported done, so a count taken from the done reports (a slow, paced dump
    // stopped half way) is what has really gone.
    struct Leaving
    {
        MIDIHDR* header;
        std::uint64_t end; // UINT64_MAX: not pushed whole, it never leaves whole
    };
    // Where the transport's count of event bytes stands against the bytes pushed.
    struct LeftMark
    {
        std::uint64_t eventEnd;
        std::uint64_t pushedEnd;
    };

    MidiOutDevice* owner = nullptr;
    MidiCallback callback;
    std::uintptr_t instance;
    std::unique_ptr<TransportOutput> endpoint;
    std::thread sender;

    // The sender thread's own: the stream as it goes on the wire.
    MidiFramer framer;
    bool wireSysexOpen = false; // an F0 has gone out without its end
    bool endedSysex = false;    // the last item pushed ended a SysEx
    std::uint64_t eventTotal = 0;
    std::deque<LeftMark> leftMarks;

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
    OutputPacer pacer;
    // Long messages pushed, in order, and whether bytes handed over have not yet left. Short
    // messages have no report of their own, so the device stays busy until they are gone: a
    // program that closes right after sending can wait for that (Sending) instead of guessing.
    std::deque<Leaving> leaving;
    bool unsent = false;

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

    void Enqueue(const Item& item, std::size_t total)
    {
        queuedBytes += item.count;
        queuedTotal += total;
        queue.push_back(item);
        changed.notify_all();
    }

    // Under mutex: reports done what was pushed; drained says whether it has all left.
    void FinishLeaving(bool drained)
    {
        if (drained)
            leftTotal = pushedTotal;
        for (const Leaving& l : leaving)
            Done(l.header, drained && l.end != UINT64_MAX);
        leaving.clear();
        unsent = false;
    }

    // Under mutex: reports done what the transport can tell has left.
    void FinishLeft()
    {
        while (!leaving.empty() && leaving.front().end <= leftTotal) {
            Done(leaving.front().header, true);
            leaving.pop_front();
        }
    }

    // Sender thread, without the lock: what the transport knows to have left so far.
    void LearnLeft()
    {
        const auto left = endpoint->BytesLeft();
        if (!left) {
            leftMarks.clear();
            return;
        }
        std::uint64_t pushedLeft = 0;
        while (!leftMarks.empty() && leftMarks.front().eventEnd <= *left) {
            pushedLeft = leftMarks.front().pushedEnd;
            leftMarks.pop_front();
        }
        std::lock_guard lock(mutex);
        leftTotal = std::max(leftTotal, std::min(pushedLeft, pushedTotal));
    }

    // Sender thread: what a sent event leaves open on the wire.
    void NoteSent(const MidiEvent& event, bool whole) noexcept
    {
        if (event.kind == MidiEvent::Kind::Sysex) {
            wireSysexOpen = !(event.last && whole);
            endedSysex = event.last && whole;
        } else if (event.kind == MidiEvent::Kind::Cut ||
                   (event.kind == MidiEvent::Kind::Short && event.message[0] < 0xF8)) {
            wireSysexOpen = false;
        }
    }

    [[nodiscard]] bool Stopped()
    {
        std::lock_guard lock(mutex);
        return abort || stopping;
    }

    // Sender thread, without the lock: offers the event until the transport has taken all of
    // it, a reset or a close ends the wait, or the transport fails.
    Sent SendEvent(const MidiEvent& event)
    {
        MidiEvent rest = event;
        std::size_t taken = 0;
        while (taken < event.Size()) {
            const SendResult result = endpoint->Send(rest);
            taken += result.taken;
            if (rest.kind == MidiEvent::Kind::Sysex) {
                rest.bytes += result.taken;
                rest.count -= result.taken;
                rest.first = rest.first && result.taken == 0;
            }
            if (result.failed) {
                std::lock_guard lock(mutex);
                MarkFailed();
                break;
            }
            if (taken < event.Size() && result.taken == 0) {
                if (Stopped())
                    break;
                endpoint->WaitWritable(std::chrono::milliseconds(5));
            }
        }
        eventTotal += taken;
        if (taken == event.Size())
            return Sent::Whole;
        return taken > 0 ? Sent::Partly : Sent::Nothing;
    }

    // Sender thread, without the lock: the step went out; counts its bytes.
    void Pushed(const MidiFramer::Step& step)
    {
        framer.Take(step);
        std::lock_guard lock(mutex);
        pacer.Took(OutputPacer::Clock::now(), step.used);
        pushedTotal += step.used;
        if (step.event.Size() > 0) {
            try {
                leftMarks.push_back({eventTotal, pushedTotal});
            } catch (...) {
                // Without the mark the count of bytes left only lags behind.
            }
        }
    }

    // Sender thread, without the lock: the bytes framed and handed to the transport. False
    // when aborted or failed.
    bool Push(const std::uint8_t* bytes, std::size_t count)
    {
        while (count > 0) {
            std::size_t slice = count;
            {
                std::unique_lock lock(mutex);
                if (abort || stopping || (slice = PacedSlice(lock, count)) == 0)
                    return false;
            }
            const MidiFramer::Step step = framer.Next(bytes, slice);
            const Sent sent = step.event.Size() > 0 ? SendEvent(step.event) : Sent::Whole;
            NoteSent(step.event, sent == Sent::Whole);
            if (sent != Sent::Nothing)
                Pushed(step);
            if (sent != Sent::Whole)
                return false;
            bytes += step.used;
            count -= step.used;
        }
        return true;
    }

    // Sender thread, without the lock: one queued item onto the wire.
    bool PushItem(const Item& item)
    {
        endedSysex = false;
        switch (item.kind) {
        case Item::Kind::Long:
            return Push(item.header->lpData, item.header->dwBufferLength);
        case Item::Kind::Word: {
            const std::size_t n = PackedLength(framer, item.bytes);
            {
                std::lock_guard lock(mutex);
                queuedTotal -= item.count - n;
            }
            return Push(item.bytes, n);
        }
        case Item::Kind::EndOfSysex:
            break;
        }
        // The reset cut a SysEx short: end it, so the device does not wait for the rest.
        bool whole = true;
        if (wireSysexOpen) {
            static constexpr std::uint8_t eox = 0xF7;
            MidiEvent end;
            end.kind = MidiEvent::Kind::Sysex;
            end.bytes = &eox;
            end.count = 1;
            end.last = true;
            whole = SendEvent(end) == Sent::Whole;
        }
        wireSysexOpen = false;
        framer.Reset();
        return whole;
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

    // Sender thread, under the lock: waits for the transport to drain within 2 s; answers
    // whether it did, or nullopt when a reset, a close or a failure came first.
    std::optional<bool> AwaitDrained(std::unique_lock<std::mutex>& lock)
    {
        bool drained = false;
        for (int waits = 0; !drained && !abort && !stopping && !failed && waits < 2000; ++waits) {
            lock.unlock();
            drained = endpoint->Drained();
            if (!drained)
                endpoint->WaitWritable(std::chrono::milliseconds(1));
            lock.lock();
        }
        if (abort || stopping || failed)
            return std::nullopt;
        return drained;
    }

    // Sender thread, under the lock: the pause a receiver needs after a SysEx message,
    // counted from when its last byte has left (or the transport has not drained for 2 s).
    // The message is reported done first: it is sent, only the next one waits.
    void PauseAfterSysex(std::unique_lock<std::mutex>& lock)
    {
        const std::uint32_t pauseMs = pacer.Pacing().pauseMs;
        const std::optional<bool> drained = AwaitDrained(lock);
        if (!drained)
            return;
        FinishLeaving(*drained);
        changed.notify_all();
        const auto until = OutputPacer::Clock::now() + std::chrono::milliseconds(pauseMs);
        // Everything has left: a pause with nothing behind it holds up no outcome.
        pausing = true;
        changed.wait_until(lock, until, [&] { return abort || stopping; });
        pausing = false;
    }

    // Sender thread, under the lock: nothing to send or to watch leave.
    void WaitForWork(std::unique_lock<std::mutex>& lock)
    {
        busy = false;
        changed.notify_all();
        // Woken now and then to learn of a device that went away while idle.
        while (!changed.wait_for(lock, std::chrono::milliseconds(200),
                                 [&] { return stopping || !queue.empty(); })) {
            if (EndpointFailed())
                break;
        }
    }

    // Sender thread, under the lock: cut off or gone. What was pushed, and for a lost device
    // everything still queued, is finished as it stands.
    void CutOff()
    {
        FinishLeaving(false);
        if (!failed)
            return;
        while (!queue.empty()) {
            if (queue.front().header)
                Done(queue.front().header, false);
            queue.pop_front();
        }
        queuedBytes = 0;
    }

    // Sender thread, under the lock: the queue is empty, bytes are on their way out.
    void WatchLeaving(std::unique_lock<std::mutex>& lock)
    {
        lock.unlock();
        const bool drained = endpoint->Drained();
        LearnLeft();
        if (!drained)
            endpoint->WaitWritable(std::chrono::milliseconds(1));
        lock.lock();
        // A transport gone answers drained as nothing more will leave: that is no news of
        // the bytes. One that does not drain is still sending, for as long as it takes: only
        // its own failure, a reset or a close ends that, never a guess.
        if (EndpointFailed())
            return;
        if (drained)
            FinishLeaving(true);
        else
            FinishLeft();
    }

    // Sender thread, under the lock: the next queued item onto the wire. The next items go
    // on while the transport lets a long message out: a dump of many short lines then shares
    // the transport's periods instead of waiting a period or two per line.
    void SendNext(std::unique_lock<std::mutex>& lock)
    {
        const Item item = queue.front();
        queue.pop_front();
        busy = true;
        sending = item.header;
        lock.unlock();
        const bool whole = PushItem(item);
        const bool drained = endpoint->Drained();
        LearnLeft();
        lock.lock();
        const bool pause = whole && endedSysex && pacer.Pacing().pauseMs > 0;
        queuedBytes -= item.count;
        sending = nullptr;
        if (item.header)
            leaving.push_back({item.header, whole ? pushedTotal : UINT64_MAX});
        unsent = true;
        if (drained && !abort && !EndpointFailed())
            FinishLeaving(true);
        else if (!abort && !failed)
            FinishLeft();
        changed.notify_all();
        if (pause)
            PauseAfterSysex(lock);
    }

    void Run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            if (leaving.empty() && !unsent)
                WaitForWork(lock);
            if (stopping) {
                FinishLeaving(false);
                busy = false;
                changed.notify_all();
                return;
            }
            if (abort || failed)
                CutOff();
            else if (queue.empty())
                WatchLeaving(lock);
            else
                SendNext(lock);
        }
    }

    // UI thread, under the lock: every queued message finished as not sent.
    void DropQueue()
    {
        while (!queue.empty()) {
            const Item& item = queue.front();
            queuedBytes -= item.count;
            if (item.header)
                Done(item.header, false);
            queue.pop_front();
        }
    }

    // UI thread, under the lock: what the transport had taken before the reset still leaves;
    // the reset ends once it has (or the transport has not drained in time), so that the
    // count of bytes that left is what the receiver got.
    void EndAfterReset(std::unique_lock<std::mutex>& lock)
    {
        Item end;
        end.kind = Item::Kind::EndOfSysex;
        Enqueue(end, 0);
        if (changed.wait_for(lock, ResetDrainTime, [&] { return queue.empty() && !busy; }))
            return;
        // A transport that does not drain: cut it off as it stands.
        abort = true;
        changed.notify_all();
        queue.clear();
        queuedBytes = 0;
        changed.wait(lock, [&] { return !busy; });
        abort = false;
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
    item.kind = Impl::Item::Kind::Word;
    for (int i = 0; i < 3; ++i)
        item.bytes[i] = static_cast<std::uint8_t>(message >> (8 * i));
    item.count = 3; // until the stream on the wire tells how many of them are padding
    if (impl_->queuedBytes + item.count > CoreOutputQueueBytes)
        return MIDIERR_NOTREADY;
    impl_->Enqueue(item, item.count);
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
    MarkHeaderQueued(header);
    Impl::Item item;
    item.header = header;
    item.count = header->dwBufferLength;
    impl_->Enqueue(item, item.count);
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
    impl_->DropQueue();
    impl_->changed.wait(lock, [&] { return !impl_->busy; });
    impl_->abort = false;
    if (!impl_->failed && !impl_->stopping)
        impl_->EndAfterReset(lock);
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
