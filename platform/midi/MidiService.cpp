/*
 * Routes the midiIn and midiOut calls to one current service object and spreads the news of
 * changed devices. Each call looks the service up anew and returns its answer as it is, so a
 * handle must be used while the service that opened it is still current. Device news takes a
 * separate path: a driver's announcement raises a counter that can be polled and then calls the
 * one listener, if set.
 */
#include "MidiService.h"

#include "DriverService.h"

#include <atomic>
#include <mutex>

namespace midisvc {
namespace {
// Not owned. Null stands for the built-in service, so calls work before anything is set.
std::atomic<MidiService*> current{nullptr};

std::atomic<std::uint64_t> devicesGeneration{0};
// Guards the listener and its context as a pair, and is held while the listener runs.
std::mutex changedMutex;
DevicesChangedListener changedListener = nullptr;
void* changedContext = nullptr;
} // namespace

void SetDevicesChangedListener(DevicesChangedListener listener, void* context) noexcept
{
    // Waits for a listener call in progress, so once this returns the old context is no longer
    // used. The lock is not recursive: a listener must not call this function or
    // TellDevicesChanged.
    std::lock_guard lock(changedMutex);
    changedListener = listener;
    changedContext = context;
}

void TellDevicesChanged() noexcept
{
    // Raised before the listener is called, so a listener that reads DevicesGeneration sees the
    // new number; it counts without a listener too.
    devicesGeneration.fetch_add(1, std::memory_order_acq_rel);
    std::lock_guard lock(changedMutex);
    if (changedListener)
        changedListener(changedContext);
}

std::uint64_t DevicesGeneration() noexcept
{
    // Read it before listing the devices: if it was 4 then and is 5 later, the list may be out of
    // date, even when the change came during the listing.
    return devicesGeneration.load(std::memory_order_acquire);
}

MidiService& CurrentMidiService()
{
    // Loaded once, so the null test and the call use the same pointer; acquire makes visible what
    // was written to the service before it was set.
    MidiService* service = current.load(std::memory_order_acquire);
    return service ? *service : BuiltInDriverService();
}

MidiService* SetMidiService(MidiService* service)
{
    // A null answer means the built-in service was current; passing it back in restores that,
    // which ScopedMidiService relies on.
    return current.exchange(service, std::memory_order_acq_rel);
}

std::uint32_t midiInGetNumDevs()
{
    return CurrentMidiService().InGetNumDevs();
}
MMRESULT midiInGetDevCaps(std::int32_t id, MIDIINCAPS& caps)
{
    return CurrentMidiService().InGetDevCaps(id, caps);
}
MMRESULT midiInOpen(HMIDIIN& handle, std::int32_t id, MidiCallback callback,
                    std::uintptr_t instance, std::uint32_t flags)
{
    return CurrentMidiService().InOpen(handle, id, callback, instance, flags);
}
MMRESULT midiInGetID(HMIDIIN handle, std::uint32_t& id)
{
    return CurrentMidiService().InGetID(handle, id);
}
MMRESULT midiInPrepareHeader(HMIDIIN handle, MIDIHDR* header, std::uint32_t size)
{
    return CurrentMidiService().InPrepareHeader(handle, header, size);
}
MMRESULT midiInAddBuffer(HMIDIIN handle, MIDIHDR* header, std::uint32_t size)
{
    return CurrentMidiService().InAddBuffer(handle, header, size);
}
MMRESULT midiInUnprepareHeader(HMIDIIN handle, MIDIHDR* header, std::uint32_t size)
{
    return CurrentMidiService().InUnprepareHeader(handle, header, size);
}
MMRESULT midiInStart(HMIDIIN handle)
{
    return CurrentMidiService().InStart(handle);
}
MMRESULT midiInStop(HMIDIIN handle)
{
    return CurrentMidiService().InStop(handle);
}
MMRESULT midiInReset(HMIDIIN handle)
{
    return CurrentMidiService().InReset(handle);
}
MMRESULT midiInClose(HMIDIIN handle)
{
    return CurrentMidiService().InClose(handle);
}
MMRESULT midiInGetErrorText(MMRESULT code, std::string& text)
{
    return CurrentMidiService().InGetErrorText(code, text);
}

std::uint32_t midiOutGetNumDevs()
{
    return CurrentMidiService().OutGetNumDevs();
}
// id is signed so that MIDI_MAPPER (-1) can be passed.
MMRESULT midiOutGetDevCaps(std::int32_t id, MIDIOUTCAPS& caps)
{
    return CurrentMidiService().OutGetDevCaps(id, caps);
}
MMRESULT midiOutOpen(HMIDIOUT& handle, std::int32_t id, MidiCallback callback,
                     std::uintptr_t instance, std::uint32_t flags)
{
    return CurrentMidiService().OutOpen(handle, id, callback, instance, flags);
}
// The note-on 90 3C 40 is passed as 0x403C90.
MMRESULT midiOutShortMsg(HMIDIOUT handle, std::uint32_t message)
{
    return CurrentMidiService().OutShortMsg(handle, message);
}
MMRESULT midiOutPrepareHeader(HMIDIOUT handle, MIDIHDR* header, std::uint32_t size)
{
    return CurrentMidiService().OutPrepareHeader(handle, header, size);
}
MMRESULT midiOutLongMsg(HMIDIOUT handle, MIDIHDR* header, std::uint32_t size)
{
    return CurrentMidiService().OutLongMsg(handle, header, size);
}
MMRESULT midiOutUnprepareHeader(HMIDIOUT handle, MIDIHDR* header, std::uint32_t size)
{
    return CurrentMidiService().OutUnprepareHeader(handle, header, size);
}
MMRESULT midiOutReset(HMIDIOUT handle)
{
    return CurrentMidiService().OutReset(handle);
}
MMRESULT midiOutClose(HMIDIOUT handle)
{
    return CurrentMidiService().OutClose(handle);
}
MMRESULT midiOutGetErrorText(MMRESULT code, std::string& text)
{
    return CurrentMidiService().OutGetErrorText(code, text);
}
// Check the result first: a service without this operation also sets sending to false, which does
// not mean that the output is idle.
MMRESULT midiOutGetSending(HMIDIOUT handle, bool& sending)
{
    return CurrentMidiService().OutGetSending(handle, sending);
}
MMRESULT midiOutSetPacing(HMIDIOUT handle, const OutputPacing& pacing)
{
    return CurrentMidiService().OutSetPacing(handle, pacing);
}

// Equal counts mean that all has left only when the result is MMSYSERR_NOERROR; the default answer
// sets both to 0.
MMRESULT midiOutGetByteCounts(HMIDIOUT handle, std::uint64_t& queued, std::uint64_t& left)
{
    return CurrentMidiService().OutGetByteCounts(handle, queued, left);
}
MMRESULT midiInGetDeviceError(HMIDIIN handle, std::string& text)
{
    return CurrentMidiService().InGetDeviceError(handle, text);
}
MMRESULT midiOutGetDeviceError(HMIDIOUT handle, std::string& text)
{
    return CurrentMidiService().OutGetDeviceError(handle, text);
}
// Takes no handle, as a failed open has none to give; ask before another open or a change of
// service.
MMRESULT midiGetOpenErrorText(std::string& text)
{
    return CurrentMidiService().GetOpenErrorText(text);
}

} // namespace midisvc
