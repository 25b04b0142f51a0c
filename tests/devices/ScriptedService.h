/*
 * Passes MIDI service calls on to a real DriverService, except where a test has scripted another
 * answer. The script is a set of public fields: device numbers that fail, device counts to report,
 * and result codes for start, stop and output close. They are read at each call, so a test can
 * change them while devices are open. Handles and headers go through untouched and belong to the
 * inner service. Named test ports come from a small transport placed in the inner service's Alsa
 * slot, so they pass through the real driver code. Successful opens and closes are counted, which
 * lets a test check that they balance.
 */
#pragma once

// A MIDI service for fault injection: the real driver service underneath (the Loopback and a
// transport with named test ports), with failures scripted per call and device number.
#include "DriverService.h"
#include "MidiService.h"
#include "MidiTransport.h"

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testsvc {

using namespace midisvc;

// Named ports that open and take every byte, and deliver nothing.
class NamedPortsTransport final : public MidiTransport
{
public:
    NamedPortsTransport(std::vector<std::string> inputs, std::vector<std::string> outputs)
        : inputs_(std::move(inputs)), outputs_(std::move(outputs))
    {}

    std::string_view Kind() const noexcept override { return "Test"; }
    std::vector<TransportPort> Inputs() override { return Ports(inputs_, "in"); }
    std::vector<TransportPort> Outputs() override { return Ports(outputs_, "out"); }

    // Opening succeeds for whatever port is passed. The sink is dropped and a plain base-class
    // input returned, so nothing here can ever call back with data.
    std::unique_ptr<TransportInput> OpenInput(const TransportPort&, InputSink&,
                                              std::string&) override
    {
        return std::make_unique<TransportInput>();
    }

    std::unique_ptr<TransportOutput> OpenOutput(const TransportPort&, std::string&) override
    {
        return std::make_unique<SinkOutput>();
    }

private:
    // Output that accepts each event whole and at once, so a sender has no remainder to offer
    // again.
    class SinkOutput final : public TransportOutput
    {
    public:
        SendResult Send(const MidiEvent& event) noexcept override
        {
            return SendResult{event.Size(), false};
        }
        void WaitWritable(std::chrono::milliseconds most) noexcept override
        {
            // Waits at most 1 ms whatever was asked: 50 ms becomes 1 ms, 0 stays 0. Send has no
            // backlog to drain, so a longer wait would just slow the test.
            std::this_thread::sleep_for(std::min(most, std::chrono::milliseconds(1)));
        }
        std::string ErrorText() const override { return {}; }
    };

    static std::vector<TransportPort> Ports(const std::vector<std::string>& names,
                                            const char* prefix)
    {
        std::vector<TransportPort> ports;
        // The index makes the second string unique even when two ports share a name: inputs A and
        // A become in0 and in1. It depends on position alone, so repeated listings agree.
        for (std::size_t i = 0; i < names.size(); ++i)
            ports.push_back({names[i], std::string(prefix) + std::to_string(i)});
        return ports;
    }

    std::vector<std::string> inputs_;
    std::vector<std::string> outputs_;
};

// Set the fields from the thread that makes the calls, or while no call is running: nothing here
// locks them.
class ScriptedService final : public MidiService
{
public:
    // withLoopback false empties the Loopback's slot; the named ports follow it.
    ScriptedService(bool withLoopback, std::vector<std::string> inputs,
                    std::vector<std::string> outputs)
    {
        // The member inner is already constructed when this body runs, so registering here
        // replaces what its slot held.
        if (!withLoopback)
            inner.Register(DriverSlot::Loopback, nullptr);
        // With both lists empty the Alsa slot is left as DriverService set it up. One filled list
        // is enough to replace it, and the other direction then has no ports.
        if (!inputs.empty() || !outputs.empty())
            inner.Register(DriverSlot::Alsa, std::make_unique<NamedPortsTransport>(
                                                 std::move(inputs), std::move(outputs)));
    }

    DriverService inner;
    // Device numbers whose capabilities cannot be read, or that refuse to open.
    std::set<std::int32_t> failInCaps, failOutCaps, failInOpen, failOutOpen;
    // A device count other than the real one (devices that vanished).
    std::optional<std::uint32_t> inCount, outCount;
    // Results reported instead of success.
    MMRESULT inStartResult = MMSYSERR_NOERROR;
    // Stop and output close fail before the inner service is asked, so the device keeps its state.
    // A scripted start result is applied after the real start.
    MMRESULT inStopResult = MMSYSERR_NOERROR;
    MMRESULT outCloseResult = MMSYSERR_NOERROR;
    // Counted from the inner service's own result, so scripted refusals add nothing.
    int inOpened = 0, inClosed = 0, outOpened = 0, outClosed = 0;

    // Changes the reported number alone: with inCount at 0, device 0 can still be queried and
    // opened. The optional is tested for presence, so 0 is a valid override.
    std::uint32_t InGetNumDevs() override { return inCount ? *inCount : inner.InGetNumDevs(); }
    MMRESULT InGetDevCaps(std::int32_t id, MIDIINCAPS& caps) override
    {
        // Returns before caps is written, so the caller's structure keeps its old contents.
        if (failInCaps.count(id))
            return MMSYSERR_NODRIVER;
        return inner.InGetDevCaps(id, caps);
    }
    MMRESULT InOpen(HMIDIIN& handle, std::int32_t id, MidiCallback callback,
                    std::uintptr_t instance, std::uint32_t flags) override
    {
        // The inner service is not asked, so handle stays as the caller left it and there is
        // nothing to close.
        if (failInOpen.count(id))
            return MMSYSERR_ALLOCATED;
        const MMRESULT result = inner.InOpen(handle, id, callback, instance, flags);
        inOpened += result == MMSYSERR_NOERROR;
        return result;
    }
    MMRESULT InGetID(HMIDIIN handle, std::uint32_t& id) override
    {
        return inner.InGetID(handle, id);
    }
    MMRESULT InPrepareHeader(HMIDIIN handle, MIDIHDR* header, std::uint32_t size) override
    {
        return inner.InPrepareHeader(handle, header, size);
    }
    MMRESULT InAddBuffer(HMIDIIN handle, MIDIHDR* header, std::uint32_t size) override
    {
        return inner.InAddBuffer(handle, header, size);
    }
    MMRESULT InUnprepareHeader(HMIDIIN handle, MIDIHDR* header, std::uint32_t size) override
    {
        return inner.InUnprepareHeader(handle, header, size);
    }
    MMRESULT InStart(HMIDIIN handle) override
    {
        // A real failure wins over the script. When the real start succeeds and a failure is
        // scripted, the input is running although the caller hears otherwise.
        const MMRESULT result = inner.InStart(handle);
        return result != MMSYSERR_NOERROR ? result : inStartResult;
    }
    MMRESULT InStop(HMIDIIN handle) override
    {
        // The input goes on running after a scripted failure; resetting the field lets a later
        // stop through.
        if (inStopResult != MMSYSERR_NOERROR)
            return inStopResult;
        return inner.InStop(handle);
    }
    MMRESULT InReset(HMIDIIN handle) override { return inner.InReset(handle); }
    MMRESULT InClose(HMIDIIN handle) override
    {
        const MMRESULT result = inner.InClose(handle);
        inClosed += result == MMSYSERR_NOERROR;
        return result;
    }
    MMRESULT InGetErrorText(MMRESULT code, std::string& text) override
    {
        return inner.InGetErrorText(code, text);
    }

    std::uint32_t OutGetNumDevs() override { return outCount ? *outCount : inner.OutGetNumDevs(); }
    MMRESULT OutGetDevCaps(std::int32_t id, MIDIOUTCAPS& caps) override
    {
        if (failOutCaps.count(id))
            return MMSYSERR_NODRIVER;
        return inner.OutGetDevCaps(id, caps);
    }
    MMRESULT OutOpen(HMIDIOUT& handle, std::int32_t id, MidiCallback callback,
                     std::uintptr_t instance, std::uint32_t flags) override
    {
        // Same order as for inputs: a refused number leaves no open device and no count behind.
        if (failOutOpen.count(id))
            return MMSYSERR_ALLOCATED;
        const MMRESULT result = inner.OutOpen(handle, id, callback, instance, flags);
        outOpened += result == MMSYSERR_NOERROR;
        return result;
    }
    MMRESULT OutShortMsg(HMIDIOUT handle, std::uint32_t message) override
    {
        return inner.OutShortMsg(handle, message);
    }
    MMRESULT OutPrepareHeader(HMIDIOUT handle, MIDIHDR* header, std::uint32_t size) override
    {
        return inner.OutPrepareHeader(handle, header, size);
    }
    MMRESULT OutLongMsg(HMIDIOUT handle, MIDIHDR* header, std::uint32_t size) override
    {
        return inner.OutLongMsg(handle, header, size);
    }
    MMRESULT OutUnprepareHeader(HMIDIOUT handle, MIDIHDR* header, std::uint32_t size) override
    {
        return inner.OutUnprepareHeader(handle, header, size);
    }
    MMRESULT OutReset(HMIDIOUT handle) override { return inner.OutReset(handle); }
    // A scripted failure leaves the device open, as a driver that refused would.
    MMRESULT OutClose(HMIDIOUT handle) override
    {
        // Such a close is not counted in outClosed. Set the field back to MMSYSERR_NOERROR before
        // the close that should really release the device.
        if (outCloseResult != MMSYSERR_NOERROR)
            return outCloseResult;
        const MMRESULT result = inner.OutClose(handle);
        outClosed += result == MMSYSERR_NOERROR;
        return result;
    }
    MMRESULT OutGetErrorText(MMRESULT code, std::string& text) override
    {
        return inner.OutGetErrorText(code, text);
    }
    MMRESULT OutGetSending(HMIDIOUT handle, bool& sending) override
    {
        return inner.OutGetSending(handle, sending);
    }
    MMRESULT OutGetByteCounts(HMIDIOUT handle, std::uint64_t& queued, std::uint64_t& left) override
    {
        return inner.OutGetByteCounts(handle, queued, left);
    }
    MMRESULT InGetDeviceError(HMIDIIN handle, std::string& text) override
    {
        return inner.InGetDeviceError(handle, text);
    }
    MMRESULT OutGetDeviceError(HMIDIOUT handle, std::string& text) override
    {
        return inner.OutGetDeviceError(handle, text);
    }
    MMRESULT GetOpenErrorText(std::string& text) override { return inner.GetOpenErrorText(text); }
};

} // namespace testsvc
