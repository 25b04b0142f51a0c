/*
 * Answers MIDI calls from a table the test fills in, and keeps a log the test can count. Calls
 * that pass their name to Result get the code set for that name. An open stores the callback and
 * instance that Fire uses, so one must come before anything is fired. Input buffers and long
 * output messages wait in two queues, oldest first, until the test or a reset gives them back
 * through ReturnBuffer or FinishOldestLong. Nothing here is locked: Fire joins its thread before
 * it returns, which keeps the callback from running beside the code that fired it.
 */
#pragma once

#include "MidiService.h"

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <thread>
#include <vector>

// A scriptable MIDI service for fault injection: every call answers the code set for it
// (default success) and is logged; callbacks are fired from a thread of its own on demand.
class FakeMidiService final : public midisvc::MidiService
{
public:
    std::uint32_t inDevices = 2;
    std::uint32_t outDevices = 2;
    // A call without an entry answers 0, so a test lists only the calls that are to fail, under
    // the exact method name, such as "InOpen".
    std::map<std::string, midisvc::MMRESULT> results; // call name -> result code
    std::vector<std::string> calls;
    std::deque<midisvc::MIDIHDR*> inBuffers;   // handed over, not yet returned
    std::deque<midisvc::MIDIHDR*> outMessages; // sent, not yet reported done
    std::vector<std::uint32_t> shortMessages;
    // Input and output share this pair: the last open of either kind decides where Fire delivers.
    // The instance data of earlier opens can still be found in instances.
    midisvc::MidiCallback callback = nullptr;
    std::uintptr_t instance = 0;
    std::vector<std::uintptr_t> instances; // instance data of every open

    // Arbitrary non-null values that this class never dereferences. They differ so that a callback
    // can be told to come from the input or the output.
    midisvc::HMIDIIN inHandle = reinterpret_cast<midisvc::HMIDIIN>(std::uintptr_t{0x1000});
    midisvc::HMIDIOUT outHandle = reinterpret_cast<midisvc::HMIDIOUT>(std::uintptr_t{0x2000});

    [[nodiscard]] int Count(const std::string& call) const
    {
        int n = 0;
        for (const auto& c : calls)
            n += c == call ? 1 : 0;
        return n;
    }

    // Fires the callback on a thread of the service and waits for it.
    void Fire(void* device, std::uint32_t message, std::uintptr_t p1, std::uintptr_t p2)
    {
        // Capturing by reference holds because join comes before the parameters go out of scope.
        // The handler has finished when Fire returns, so a test can look at its effects at once,
        // but a handler that waits for the firing thread would hang.
        std::thread([&] { callback(device, message, instance, p1, p2); }).join();
    }
    // Fills the oldest handed-over buffer and gives it back as the driver would.
    void ReturnBuffer(const std::vector<std::uint8_t>& bytes, std::uint32_t ms = 0,
                      std::uint32_t message = midisvc::MIM_LONGDATA)
    {
        // Needs at least one buffer handed over, and bytes no longer than that buffer. The header
        // leaves the queue before the callback runs, so a handler may hand the same one over again
        // and it joins at the back.
        midisvc::MIDIHDR* header = inBuffers.front();
        inBuffers.pop_front();
        if (!bytes.empty())
            std::memcpy(header->lpData, bytes.data(), bytes.size());
        header->dwBytesRecorded = static_cast<std::uint32_t>(bytes.size());
        // The flags change before the callback is fired, so the handler already sees a header that
        // is done and no longer queued.
        header->dwFlags = (header->dwFlags & ~midisvc::MHDR_INQUEUE) | midisvc::MHDR_DONE;
        Fire(inHandle, message, reinterpret_cast<std::uintptr_t>(header), ms);
    }
    // Needs a message in outMessages. As with input buffers, the header is taken off the queue and
    // marked done first, so the handler sees its final state.
    void FinishOldestLong()
    {
        midisvc::MIDIHDR* header = outMessages.front();
        outMessages.pop_front();
        header->dwFlags = (header->dwFlags & ~midisvc::MHDR_INQUEUE) | midisvc::MHDR_DONE;
        Fire(outHandle, midisvc::MOM_DONE, reinterpret_cast<std::uintptr_t>(header), 0);
    }

    std::uint32_t InGetNumDevs() override { return Log("InGetNumDevs"), inDevices; }
    midisvc::MMRESULT InGetDevCaps(std::int32_t id, midisvc::MIDIINCAPS& caps) override
    {
        // The caps are filled in even when the scripted result is an error. Device 0 is called
        // "Fake In 0".
        caps.szPname = "Fake In " + std::to_string(id);
        caps.vDriverVersion = 0x0203;
        caps.wMid = 7;
        caps.wPid = 9;
        return Result("InGetDevCaps");
    }
    midisvc::MMRESULT InOpen(midisvc::HMIDIIN& handle, std::int32_t, midisvc::MidiCallback cb,
                             std::uintptr_t inst, std::uint32_t) override
    {
        // The callback and instance are recorded even for a refused open; only the handle tells
        // the difference, as it is null on any code but 0.
        const auto r = Result("InOpen");
        callback = cb;
        instance = inst;
        instances.push_back(inst);
        handle = r == 0 ? inHandle : nullptr;
        return r;
    }
    midisvc::MMRESULT InGetID(midisvc::HMIDIIN, std::uint32_t& id) override
    {
        id = 0;
        return Result("InGetID");
    }
    midisvc::MMRESULT InPrepareHeader(midisvc::HMIDIIN, midisvc::MIDIHDR* h, std::uint32_t) override
    {
        // A scripted refusal leaves the header's flags as they were.
        const auto r = Result("InPrepareHeader");
        if (r == 0)
            h->dwFlags |= midisvc::MHDR_PREPARED;
        return r;
    }
    midisvc::MMRESULT InAddBuffer(midisvc::HMIDIIN, midisvc::MIDIHDR* h, std::uint32_t) override
    {
        // Only an accepted buffer is queued, so a refused one is never filled or returned by
        // ReturnBuffer.
        const auto r = Result("InAddBuffer");
        if (r == 0) {
            h->dwFlags |= midisvc::MHDR_INQUEUE;
            inBuffers.push_back(h);
        }
        return r;
    }
    midisvc::MMRESULT InUnprepareHeader(midisvc::HMIDIIN, midisvc::MIDIHDR*, std::uint32_t) override
    {
        return Result("InUnprepareHeader");
    }
    midisvc::MMRESULT InStart(midisvc::HMIDIIN) override { return Result("InStart"); }
    midisvc::MMRESULT InStop(midisvc::HMIDIIN) override { return Result("InStop"); }
    midisvc::MMRESULT InReset(midisvc::HMIDIIN) override
    {
        const auto r = Result("InReset");
        // Each waiting buffer comes back empty through the callback before the reset returns. The
        // loop ends when the queue is empty, so a handler must not hand buffers over again during
        // a reset. A scripted failure leaves them all queued.
        if (r == 0)
            while (!inBuffers.empty())
                ReturnBuffer({});
        return r;
    }
    midisvc::MMRESULT InClose(midisvc::HMIDIIN) override { return Result("InClose"); }
    midisvc::MMRESULT InGetErrorText(midisvc::MMRESULT code, std::string& text) override
    {
        return Text(code, text);
    }

    std::uint32_t OutGetNumDevs() override { return Log("OutGetNumDevs"), outDevices; }
    midisvc::MMRESULT OutGetDevCaps(std::int32_t id, midisvc::MIDIOUTCAPS& caps) override
    {
        // A negative id is the mapper; ids from 0 up are ordinary ports.
        caps.szPname = id < 0 ? "Fake Mapper" : "Fake Out " + std::to_string(id);
        caps.wTechnology = id < 0 ? midisvc::MOD_MAPPER : midisvc::MOD_MIDIPORT;
        caps.wChannelMask = 0xFFFF;
        return Result("OutGetDevCaps");
    }
    midisvc::MMRESULT OutOpen(midisvc::HMIDIOUT& handle, std::int32_t, midisvc::MidiCallback cb,
                              std::uintptr_t inst, std::uint32_t) override
    {
        const auto r = Result("OutOpen");
        callback = cb;
        instance = inst;
        instances.push_back(inst);
        handle = r == 0 ? outHandle : nullptr;
        return r;
    }
    midisvc::MMRESULT OutShortMsg(midisvc::HMIDIOUT, std::uint32_t message) override
    {
        // Recorded before the answer is looked up, so a refused message is in shortMessages too.
        shortMessages.push_back(message);
        return Result("OutShortMsg");
    }
    midisvc::MMRESULT OutPrepareHeader(midisvc::HMIDIOUT, midisvc::MIDIHDR*, std::uint32_t) override
    {
        return Result("OutPrepareHeader");
    }
    midisvc::MMRESULT OutLongMsg(midisvc::HMIDIOUT, midisvc::MIDIHDR* h, std::uint32_t) override
    {
        const auto r = Result("OutLongMsg");
        if (r == 0)
            outMessages.push_back(h);
        return r;
    }
    midisvc::MMRESULT OutUnprepareHeader(midisvc::HMIDIOUT, midisvc::MIDIHDR*,
                                         std::uint32_t) override
    {
        return Result("OutUnprepareHeader");
    }
    midisvc::MMRESULT OutReset(midisvc::HMIDIOUT) override
    {
        const auto r = Result("OutReset");
        // As for the input, a successful reset reports each waiting message done before it
        // returns, and a failed one keeps them waiting.
        if (r == 0)
            while (!outMessages.empty())
                FinishOldestLong();
        return r;
    }
    midisvc::MMRESULT OutClose(midisvc::HMIDIOUT) override { return Result("OutClose"); }
    midisvc::MMRESULT OutGetErrorText(midisvc::MMRESULT code, std::string& text) override
    {
        return Text(code, text);
    }

    // Public so that a test can build the text it expects: code 5 gives "fake error 5".
    static std::string TextOf(midisvc::MMRESULT code)
    {
        return "fake error " + std::to_string(code);
    }

private:
    int Log(const std::string& call)
    {
        calls.push_back(call);
        return 0;
    }
    midisvc::MMRESULT Result(const std::string& call)
    {
        // Logged before the lookup, so Count includes calls that were refused.
        calls.push_back(call);
        const auto found = results.find(call);
        return found == results.end() ? 0 : found->second;
    }
    static midisvc::MMRESULT Text(midisvc::MMRESULT code, std::string& text)
    {
        // 999 plays the code that has no text: the caller gets an error and its string is left
        // alone.
        if (code == 999)
            return midisvc::MMSYSERR_BADERRNUM;
        text = TextOf(code);
        return 0;
    }
};
