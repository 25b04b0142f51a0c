/*
 * Lists the MIDI devices of Windows and moves MIDI data through them. The transport looks a port
 * up again when it is opened and returns an input or output object that owns the device handle. An
 * input's driver callback frames the received bytes and passes events to the sink at once, while a
 * worker thread returns used buffers to the driver. An output is driven by its caller and has at
 * most one SysEx piece under way; the driver's callback only reports that piece done, and the next
 * call on the sender's side cleans it up.
 */
#include "WinmmTransport.h"

#include "WinmmText.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <mmsystem.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace trevlo::winmm {
namespace {

using midisvc::TransportPort;

// When the system has no text for the code, the number itself is reported. The whole array is
// passed on, as Utf8FromUtf16 stops at the first zero.
std::string MmText(MMRESULT code, bool input)
{
    std::array<WCHAR, MAXERRORLENGTH> text{};
    const MMRESULT got = input ? midiInGetErrorTextW(code, text.data(), UINT(text.size()))
                               : midiOutGetErrorTextW(code, text.data(), UINT(text.size()));
    if (got != MMSYSERR_NOERROR)
        return "The MIDI device reported error " + std::to_string(code) + ".";
    return Utf8FromUtf16(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::string NameOf(const WCHAR* name, std::size_t size)
{
    return Utf8FromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(name), size));
}

// A device whose capabilities cannot be read is left out, but the others keep their real device
// numbers as keys. The position in the list is therefore not always the device number.
std::vector<TransportPort> Enumerate(bool inputs)
{
    std::vector<TransportPort> ports;
    const UINT count = inputs ? midiInGetNumDevs() : midiOutGetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        std::string name;
        if (inputs) {
            MIDIINCAPSW caps{};
            if (midiInGetDevCapsW(id, &caps, sizeof caps) != MMSYSERR_NOERROR)
                continue;
            name = NameOf(caps.szPname, MAXPNAMELEN);
        } else {
            MIDIOUTCAPSW caps{};
            if (midiOutGetDevCapsW(id, &caps, sizeof caps) != MMSYSERR_NOERROR)
                continue;
            name = NameOf(caps.szPname, MAXPNAMELEN);
        }
        // Two devices of one make share a name: a number keeps them apart in the menus.
        std::string shown = name;
        // Tries suffixes until no listed port has the name. Of three devices called "Synth", the
        // second becomes "Synth #2"; the third finds that taken as well and becomes "Synth #3".
        for (int n = 2; [&] {
                 for (const auto& p : ports)
                     if (p.name == shown)
                         return true;
                 return false;
             }();
             ++n)
            shown = name + " #" + std::to_string(n);
        ports.push_back({shown, std::to_string(id), false});
    }
    return ports;
}

// The device number that carries the port now: the one it had when listed if the list is
// unchanged there, else wherever its name went.
bool FindDevice(const TransportPort& port, bool inputs, UINT& id)
{
    // Device numbers shift when something is plugged in or removed, so the list is made afresh. A
    // match of name and number wins over one of name alone, which matters when numbered duplicates
    // have changed places.
    const std::vector<TransportPort> now = Enumerate(inputs);
    for (const auto& p : now) {
        if (p.name == port.name && p.key == port.key) {
            id = UINT(std::stoul(p.key));
            return true;
        }
    }
    for (const auto& p : now) {
        if (p.name == port.name) {
            id = UINT(std::stoul(p.key));
            return true;
        }
    }
    return false;
}

// Lock and wake-up of the kind a winmm callback may use: it may only enter critical sections
// and set events, so the work it cannot do (handing buffers back) waits for a thread of ours.
class Guard
{
public:
    explicit Guard(CRITICAL_SECTION& section) : section_(section)
    {
        EnterCriticalSection(&section_);
    }
    ~Guard() { LeaveCriticalSection(&section_); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    CRITICAL_SECTION& section_;
};

// Together 64 KiB can be waiting in the driver. A longer SysEx arrives spread over several
// buffers, and the framer carries its state from one to the next.
constexpr std::size_t InputBufferCount = 16;
constexpr std::size_t InputBufferBytes = 4096;

// An open input device. The driver holds pointers to this object and to its buffers, so the object
// can be neither copied nor moved, and its destructor must get every buffer back before the memory
// goes. The framer belongs to the callback, the returning of buffers to the worker, and lock_
// guards the list of headers passed between them.
class WinmmInput final : public midisvc::TransportInput
{
public:
    WinmmInput(midisvc::InputSink& sink) : sink_(sink)
    {
        InitializeCriticalSection(&lock_);
        wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }

    ~WinmmInput() override
    {
        if (handle_) {
            // Set before the reset, because the reset returns all buffers: the callback would
            // otherwise queue them, and the worker would add them to the device again while it is
            // being closed.
            closing_.store(true, std::memory_order_release);
            midiInStop(handle_);
            // Hands every buffer back through the callback, which no longer passes them on.
            midiInReset(handle_);
        }
        // The flag comes before the event, so that the worker, once woken from its endless wait,
        // finds it set and leaves the loop.
        stop_.store(true, std::memory_order_release);
        if (wake_)
            SetEvent(wake_);
        if (worker_.joinable())
            worker_.join();
        // Only after the join can no midiInAddBuffer call from the worker still be running, so the
        // headers can be unprepared and the handle closed.
        if (handle_) {
            for (auto& buffer : buffers_)
                midiInUnprepareHeader(handle_, &buffer.header, sizeof buffer.header);
            midiInClose(handle_);
        }
        if (wake_)
            CloseHandle(wake_);
        DeleteCriticalSection(&lock_);
    }

    WinmmInput(const WinmmInput&) = delete;
    WinmmInput& operator=(const WinmmInput&) = delete;

    bool Open(UINT id, std::string& error)
    {
        if (!wake_) {
            error = "Could not create an event for the MIDI input.";
            return false;
        }
        MMRESULT result = midiInOpen(&handle_, id, reinterpret_cast<DWORD_PTR>(&Callback),
                                     reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
        if (result != MMSYSERR_NOERROR) {
            // A null handle tells the destructor that there is no device to stop or close.
            handle_ = nullptr;
            error = MmText(result, true);
            return false;
        }
        // The worker runs before the device starts, so buffers filled right away find someone to
        // return them.
        worker_ = std::thread([this] { HandBack(); });
        for (auto& buffer : buffers_) {
            buffer.header.lpData = reinterpret_cast<LPSTR>(buffer.bytes.data());
            buffer.header.dwBufferLength = DWORD(buffer.bytes.size());
            result = midiInPrepareHeader(handle_, &buffer.header, sizeof buffer.header);
            if (result == MMSYSERR_NOERROR)
                result = midiInAddBuffer(handle_, &buffer.header, sizeof buffer.header);
            if (result != MMSYSERR_NOERROR)
                break;
        }
        if (result == MMSYSERR_NOERROR)
            result = midiInStart(handle_);
        // The handle, the worker and any buffers already added stay as they are here; the
        // destructor takes them all back.
        if (result != MMSYSERR_NOERROR) {
            error = MmText(result, true);
            return false;
        }
        return true;
    }

private:
    struct Buffer
    {
        MIDIHDR header{};
        std::array<std::uint8_t, InputBufferBytes> bytes{};
    };

    static void CALLBACK Callback(HMIDIIN, UINT message, DWORD_PTR instance, DWORD_PTR param1,
                                  DWORD_PTR) noexcept
    {
        // The instance value is the object pointer given to midiInOpen.
        auto* self = reinterpret_cast<WinmmInput*>(instance);
        const auto now = std::chrono::steady_clock::now();
        switch (message) {
        case MIM_DATA:
            self->ReceiveWord(static_cast<std::uint32_t>(param1), now);
            break;
        case MIM_ERROR:
            // A message the driver could not make sense of: whatever it was is gone.
            midisvc::ReceiveLoss(self->framer_, self->sink_, 0, now);
            break;
        case MIM_LONGDATA:
        case MIM_LONGERROR: {
            auto* header = reinterpret_cast<MIDIHDR*>(param1);
            // The bytes are consumed before the header is queued below, because the driver may
            // overwrite the buffer as soon as the worker has added it again.
            midisvc::ReceiveBytes(self->framer_, self->sink_,
                                  reinterpret_cast<const std::uint8_t*>(header->lpData),
                                  header->dwBytesRecorded, now);
            // An incomplete SysEx: the rest of it did not come, which the core must know.
            if (message == MIM_LONGERROR)
                midisvc::ReceiveLoss(self->framer_, self->sink_, 0, now);
            if (!self->closing_.load(std::memory_order_acquire)) {
                Guard guard(self->lock_);
                self->returned_.push_back(header);
                SetEvent(self->wake_);
            }
            break;
        }
        default:
            break;
        }
    }

    // One short message packed by the driver, status byte lowest: the first message the
    // stream holds from there; the bytes after it are the word's padding.
    void ReceiveWord(std::uint32_t word, std::chrono::steady_clock::time_point now) noexcept
    {
        // A Note On of 90 3C 40 arrives as 0x00403C90 and is unpacked in that order. The two-byte
        // message C0 05 arrives as 0x000005C0, and its third byte is mere padding.
        const std::uint8_t bytes[3] = {std::uint8_t(word & 0xFF), std::uint8_t((word >> 8) & 0xFF),
                                       std::uint8_t((word >> 16) & 0xFF)};
        std::size_t at = 0;
        for (;;) {
            const midisvc::MidiFramer::Step step = framer_.Next(bytes + at, 3 - at);
            framer_.Take(step);
            at += step.used;
            if (step.event.kind != midisvc::MidiEvent::Kind::None)
                sink_.Receive(step.event, now);
            // A Cut event reports the end of something earlier, not the message in this word, so
            // the loop goes on to the bytes that follow. Anything else ends it, which keeps the
            // padding from being read as data.
            if (step.event.kind != midisvc::MidiEvent::Kind::Cut)
                return;
        }
    }

    // Gives the buffers the driver has filled back to it, outside the callback.
    void HandBack()
    {
        std::vector<MIDIHDR*> ready;
        ready.reserve(InputBufferCount);
        returned_.reserve(InputBufferCount);
        while (!stop_.load(std::memory_order_acquire)) {
            // The event resets itself, and several SetEvent calls may merge into one wake-up. That
            // loses nothing, since the swap takes every header queued so far.
            WaitForSingleObject(wake_, INFINITE);
            {
                Guard guard(lock_);
                // The lock is held for the swap alone, so the callback never waits while
                // midiInAddBuffer runs. Swapping also exchanges the reserved storage, so both
                // vectors keep room for all the headers.
                ready.swap(returned_);
            }
            for (MIDIHDR* header : ready) {
                if (closing_.load(std::memory_order_acquire))
                    break;
                // Clears the count from the last use before the driver fills the buffer again.
                header->dwBytesRecorded = 0;
                if (midiInAddBuffer(handle_, header, sizeof *header) != MMSYSERR_NOERROR)
                    sink_.Fail("The MIDI input device stopped taking buffers.");
            }
            ready.clear();
        }
    }

    midisvc::InputSink& sink_;
    midisvc::MidiFramer framer_; // the driver callback's
    HMIDIIN handle_ = nullptr;
    std::array<Buffer, InputBufferCount> buffers_{};
    CRITICAL_SECTION lock_{};
    HANDLE wake_ = nullptr;
    std::vector<MIDIHDR*> returned_;
    // Stops buffers from going back to the driver: the callback no longer queues them and the
    // worker leaves its batch.
    std::atomic<bool> closing_{false};
    // Ends the worker's loop; it takes effect once wake_ is set.
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

// The largest piece of a SysEx handed to midiOutLongMsg at once.
constexpr std::size_t OutputPieceBytes = 4096;

// An open output device. Short messages go out directly; SysEx goes through the single header_ and
// piece_, which belong to the driver from SendPiece until it reports MOM_DONE. inFlight_ marks
// that time, and Send, WaitWritable and Drained each call FinishLong to end it.
class WinmmOutput final : public midisvc::TransportOutput
{
public:
    WinmmOutput() { done_ = CreateEventW(nullptr, FALSE, FALSE, nullptr); }

    ~WinmmOutput() override
    {
        if (handle_) {
            // The reset makes the driver give up a pending piece. Its header and bytes lie in this
            // object, so the destructor waits for the report, but for no more than two seconds,
            // lest a silent driver hang the program.
            midiOutReset(handle_);
            if (inFlight_.load(std::memory_order_acquire))
                WaitForSingleObject(done_, 2000);
            midiOutUnprepareHeader(handle_, &header_, sizeof header_);
            midiOutClose(handle_);
        }
        if (done_)
            CloseHandle(done_);
    }

    WinmmOutput(const WinmmOutput&) = delete;
    WinmmOutput& operator=(const WinmmOutput&) = delete;

    bool Open(UINT id, std::string& error)
    {
        if (!done_) {
            error = "Could not create an event for the MIDI output.";
            return false;
        }
        const MMRESULT result = midiOutOpen(&handle_, id, reinterpret_cast<DWORD_PTR>(&Callback),
                                            reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
        if (result != MMSYSERR_NOERROR) {
            handle_ = nullptr;
            error = MmText(result, false);
            return false;
        }
        return true;
    }

    midisvc::SendResult Send(const midisvc::MidiEvent& event) noexcept override
    {
        // The first value returned is how many bytes were taken, the second whether the output has
        // failed. {0, false} means that nothing was taken this time.
        if (failed_.load(std::memory_order_acquire))
            return {0, true};
        FinishLong();
        // Nothing overtakes a piece of SysEx still on its way, short messages neither.
        if (inFlight_.load(std::memory_order_acquire))
            return {0, false};
        if (event.kind == midisvc::MidiEvent::Kind::Short) {
            // The first byte goes lowest: 90 3C 40 is packed as 0x00403C90.
            DWORD packed = 0;
            for (std::size_t i = 0; i < event.count; ++i)
                packed |= DWORD(event.message[i]) << (8 * i);
            const MMRESULT result = midiOutShortMsg(handle_, packed);
            if (result != MMSYSERR_NOERROR)
                return Fail(result);
            return {event.count, false};
        }
        if (event.kind != midisvc::MidiEvent::Kind::Sysex)
            return {0, false};
        // Takes no more than one piece and returns its size, so the caller has to offer the
        // remainder again. A SysEx of 10000 bytes needs three pieces: 4096, 4096 and 1808.
        const std::size_t n = std::min(event.count, OutputPieceBytes);
        const MMRESULT result = SendPiece(event.bytes, n);
        if (result != MMSYSERR_NOERROR)
            return Fail(result);
        return {n, false};
    }

    void WaitWritable(std::chrono::milliseconds most) noexcept override
    {
        // The event only shortens the wait. Whether the piece is done is decided by doneReported_
        // in FinishLong, so waking on an event left from an earlier piece does not free the buffer
        // too soon.
        if (inFlight_.load(std::memory_order_acquire))
            WaitForSingleObject(done_, DWORD(most.count()));
        FinishLong();
    }

    bool Drained() noexcept override
    {
        FinishLong();
        return !inFlight_.load(std::memory_order_acquire);
    }

    bool Failed() const noexcept override { return failed_.load(std::memory_order_acquire); }

    std::string ErrorText() const override { return error_; }

private:
    static void CALLBACK Callback(HMIDIOUT, UINT message, DWORD_PTR instance, DWORD_PTR,
                                  DWORD_PTR) noexcept
    {
        if (message != MOM_DONE)
            return;
        auto* self = reinterpret_cast<WinmmOutput*>(instance);
        // The flag is set before the event, so a sender woken by the event finds the report there.
        self->doneReported_.store(true, std::memory_order_release);
        SetEvent(self->done_);
    }

    // Unprepares the piece the driver has reported done, on the sender's own thread.
    void FinishLong() noexcept
    {
        // The exchange uses up the report, so it counts for one piece only and the next piece has
        // to wait for its own.
        if (inFlight_.load(std::memory_order_acquire) &&
            doneReported_.exchange(false, std::memory_order_acq_rel)) {
            midiOutUnprepareHeader(handle_, &header_, sizeof header_);
            inFlight_.store(false, std::memory_order_release);
        }
    }

    MMRESULT SendPiece(const std::uint8_t* bytes, std::size_t count) noexcept
    {
        // The driver reads the data after this call has returned, so it gets a copy that outlives
        // the caller's bytes. The previous piece must be finished by now, which Send ensures by
        // checking inFlight_.
        std::copy(bytes, bytes + count, piece_.begin());
        header_ = MIDIHDR{};
        header_.lpData = reinterpret_cast<LPSTR>(piece_.data());
        header_.dwBufferLength = DWORD(count);
        header_.dwBytesRecorded = DWORD(count);
        MMRESULT result = midiOutPrepareHeader(handle_, &header_, sizeof header_);
        if (result != MMSYSERR_NOERROR)
            return result;
        inFlight_.store(true, std::memory_order_release);
        result = midiOutLongMsg(handle_, &header_, sizeof header_);
        if (result != MMSYSERR_NOERROR) {
            // No report comes for a piece the driver refused. Left set, inFlight_ would make every
            // later Send take nothing.
            inFlight_.store(false, std::memory_order_release);
            midiOutUnprepareHeader(handle_, &header_, sizeof header_);
        }
        return result;
    }

    // Makes the failure permanent: nothing resets failed_, so each later Send returns at once.
    midisvc::SendResult Fail(MMRESULT result) noexcept
    {
        try {
            error_ = MmText(result, false);
        } catch (...) {
            // Building the text may throw for lack of memory, which must not leave a noexcept
            // method; the failure then stands without a text.
            error_.clear();
        }
        // Stored after error_ is written, so a thread that sees Failed() return true can read the
        // finished text.
        failed_.store(true, std::memory_order_release);
        return {0, true};
    }

    HMIDIOUT handle_ = nullptr;
    HANDLE done_ = nullptr;
    MIDIHDR header_{};
    std::array<std::uint8_t, OutputPieceBytes> piece_{};
    std::atomic<bool> inFlight_{false};
    std::atomic<bool> doneReported_{false};
    std::atomic<bool> failed_{false};
    std::string error_;
};

// Keeps no state of its own: every listing asks the system again, and opened devices belong to
// whoever receives them.
class WinmmTransport final : public midisvc::MidiTransport
{
public:
    std::string_view Kind() const noexcept override { return WinmmKind; }
    std::vector<TransportPort> Inputs() override { return Enumerate(true); }
    std::vector<TransportPort> Outputs() override { return Enumerate(false); }

    std::unique_ptr<midisvc::TransportInput>
    OpenInput(const TransportPort& port, midisvc::InputSink& sink, std::string& error) override
    {
        UINT id = 0;
        if (!FindDevice(port, true, id)) {
            error = "The MIDI input device \"" + port.name + "\" is gone.";
            return nullptr;
        }
        auto input = std::make_unique<WinmmInput>(sink);
        // When opening fails, the input is destroyed on return, and its destructor closes whatever
        // Open had already set up.
        if (!input->Open(id, error))
            return nullptr;
        return input;
    }

    std::unique_ptr<midisvc::TransportOutput> OpenOutput(const TransportPort& port,
                                                         std::string& error) override
    {
        // The number is looked up at this moment rather than taken from port.key, which may be out
        // of date since the listing.
        UINT id = 0;
        if (!FindDevice(port, false, id)) {
            error = "The MIDI output device \"" + port.name + "\" is gone.";
            return nullptr;
        }
        auto output = std::make_unique<WinmmOutput>();
        if (!output->Open(id, error))
            return nullptr;
        return output;
    }
};

} // namespace

std::unique_ptr<midisvc::MidiTransport> CreateWinmmTransport()
{
    return std::make_unique<WinmmTransport>();
}

} // namespace trevlo::winmm
