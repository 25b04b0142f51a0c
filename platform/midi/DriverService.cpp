/*
 * Numbers the ports of several transports as one list of devices and routes calls on open handles
 * to the device behind them. Counting devices takes a fresh snapshot of the list, and caps and
 * opens look their number up in it. An open pairs a device with its transport in a map keyed by
 * the device's address, which is also the handle the caller gets. Later calls find the device
 * there under the mutex and run on it after the mutex is released. Close removes the entry only
 * once the device has agreed to close.
 */
#include "DriverService.h"

#include "Loopback.h"
#include "MidiInDevice.h"
#include "MidiOutDevice.h"

#include <array>
#include <map>
#include <mutex>

namespace midisvc {
namespace {

// Slot values index the arrays directly, so this must stay above the highest DriverSlot value:
// Winmm = 3 needs 4 places. A new slot without a larger count would index past the end.
constexpr std::size_t SlotCount = 4;
constexpr std::uint32_t DriverVersion = 0x0100;
constexpr const char* MapperName = "Midi-Mapper";

// One numbered device. The shared transport keeps the driver alive while the list exists. The port
// stays as the driver gave it, because opening hands it back; only name, the text shown to the
// user, may be changed.
struct Entry
{
    std::shared_ptr<MidiTransport> transport;
    TransportPort port;
    std::string name;
};

// Devices numbered across the drivers in slot order, names made unique with the kind.
std::vector<Entry>
Enumerate(const std::array<std::shared_ptr<MidiTransport>, SlotCount>& driverSlots, bool inputs)
{
    std::vector<Entry> entries;
    for (const auto& transport : driverSlots) {
        // An empty slot takes no numbers. With two Loopback ports, no ALSA and three JACK ports,
        // the JACK devices are 2 to 4.
        if (!transport)
            continue;
        for (auto& port : inputs ? transport->Inputs() : transport->Outputs())
            entries.push_back({transport, port, port.name});
    }
    for (auto& entry : entries) {
        for (const auto& other : entries) {
            // The comparison uses port.name, which never changes, and not name: once the first of
            // two equal ports is renamed, the second must still see the clash. So "Midi Through"
            // on ALSA and JACK becomes "Midi Through (ALSA)" and "Midi Through (JACK)". Two equal
            // names within one driver stay equal, since the kind would not tell them apart.
            if (&other != &entry && other.port.name == entry.port.name &&
                other.transport != entry.transport) {
                entry.name = entry.port.name + " (" + std::string(entry.transport->Kind()) + ")";
                break;
            }
        }
    }
    return entries;
}

// The output the mapper forwards to: the first device of ALSA or JACK that belongs to the
// hardware or another program, else the first output at all (the Loopback).
std::int32_t MapperTarget(const std::array<std::shared_ptr<MidiTransport>, SlotCount>& driverSlots,
                          const std::vector<Entry>& outputs)
{
    const auto& loopback = driverSlots[static_cast<std::size_t>(DriverSlot::Loopback)];
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        // Ports marked own are passed over. For the outputs Loopback, an own ALSA port and a
        // foreign ALSA port, the answer is 2.
        if (outputs[i].transport != loopback && !outputs[i].port.own)
            return static_cast<std::int32_t>(i);
    }
    // This is also the answer for an empty list, where 0 is no valid number, so OutOpen checks the
    // range afterwards and reports MIDIERR_NODEVICE.
    return 0;
}

} // namespace

// The empty text of the default branch is the sign for an unknown code; InGetErrorText turns it
// into MMSYSERR_BADERRNUM. A code given an empty text here would therefore count as unknown.
std::string ResultText(MMRESULT code)
{
    switch (code) {
    case MMSYSERR_NOERROR:
        return "The operation completed successfully.";
    case MMSYSERR_ERROR:
        return "An unspecified MIDI error occurred.";
    case MMSYSERR_BADDEVICEID:
        return "The MIDI device number is out of range.";
    case MMSYSERR_NOTENABLED:
        return "The MIDI device could not be opened: it is gone or its server is not running.";
    case MMSYSERR_ALLOCATED:
        return "The MIDI device could not be opened: it is in use, gone, or its server is not "
               "running.";
    case MMSYSERR_INVALHANDLE:
        return "The MIDI device handle is invalid.";
    case MMSYSERR_NODRIVER:
        return "No MIDI driver is installed.";
    case MMSYSERR_NOMEM:
        return "Not enough memory for the MIDI operation.";
    case MMSYSERR_NOTSUPPORTED:
        return "The MIDI device does not support this operation.";
    case MMSYSERR_BADERRNUM:
        return "Specified error number is out of range";
    case MMSYSERR_INVALFLAG:
        return "An invalid flag was passed to the MIDI service.";
    case MMSYSERR_INVALPARAM:
        return "An invalid parameter was passed to the MIDI service.";
    case MIDIERR_UNPREPARED:
        return "The MIDI buffer header has not been prepared.";
    case MIDIERR_STILLPLAYING:
        return "The MIDI buffers are still in use by the device.";
    case MIDIERR_NOMAP:
        return "There is no MIDI map.";
    case MIDIERR_NOTREADY:
        return "The MIDI device is not ready: it is busy, gone, or its server has stopped.";
    case MIDIERR_NODEVICE:
        return "The MIDI device is not present.";
    case MIDIERR_INVALIDSETUP:
        return "The MIDI setup is invalid.";
    default:
        return {};
    }
}

struct DriverService::Impl
{
    // Guards the slots, the maps, the snapshots and the error text. It is not recursive, so a
    // method that holds it must not call another one that locks.
    std::mutex mutex;
    std::array<std::shared_ptr<MidiTransport>, SlotCount> driverSlots;
    // An open device with the transport that serves it (declared first, so it outlives the
    // device) and its number at open.
    template <typename Device> struct Open
    {
        std::shared_ptr<MidiTransport> transport;
        std::unique_ptr<Device> device;
        std::uint32_t id = 0;
    };
    // The key is the address of the device that the entry owns. It is stable because the device
    // sits behind a unique_ptr and is not moved along with the entry.
    std::map<MidiInDevice*, Open<MidiInDevice>> inputs;
    std::map<MidiOutDevice*, Open<MidiOutDevice>> outputs;
    std::string lastOpenError;

    // The devices as the latest question saw them. Asking how many there are enumerates the
    // drivers afresh; names and opens by number answer from that list, so a number means the
    // device that was counted (and shown) even if the drivers' own order moved since, until a
    // driver announces a change. One enumeration per menu, restore or list instead of one per
    // entry.
    struct Snapshot
    {
        // These entries share ownership of their transports, so a replaced transport can live on
        // here until the list is next taken.
        std::vector<Entry> entries;
        std::uint64_t generation = 0;
        bool taken = false;
    };
    Snapshot inSnapshot;
    Snapshot outSnapshot;

    // The caller holds the mutex. The reference points into the snapshot, and the next retake for
    // the same direction replaces its contents, so it must not be used after the lock is released.
    const std::vector<Entry>& Devices(bool ofInputs, bool fresh)
    {
        Snapshot& snapshot = ofInputs ? inSnapshot : outSnapshot;
        // Read before the drivers are enumerated. A change announced during the enumeration then
        // leaves an older figure in the snapshot, and the next question takes the list again;
        // reading it afterwards could hide that change.
        const std::uint64_t generation = DevicesGeneration();
        if (fresh || !snapshot.taken || snapshot.generation != generation) {
            snapshot.entries = Enumerate(driverSlots, ofInputs);
            snapshot.generation = generation;
            snapshot.taken = true;
        }
        return snapshot.entries;
    }
};

DriverService::DriverService() : impl_(std::make_unique<Impl>())
{
    Register(DriverSlot::Loopback, CreateLoopbackTransport());
}

DriverService::~DriverService()
{
    // Devices left open are closed with their transports still alive.
    impl_->inputs.clear();
    impl_->outputs.clear();
}

void DriverService::Register(DriverSlot slot, std::unique_ptr<MidiTransport> transport)
{
    std::lock_guard lock(impl_->mutex);
    // Entries of open devices hold their own share of the old transport, so replacing it here does
    // not destroy it under them. Both snapshots are marked stale because a slot can serve either
    // direction.
    impl_->driverSlots[static_cast<std::size_t>(slot)] = std::move(transport);
    impl_->inSnapshot.taken = false;
    impl_->outSnapshot.taken = false;
}

std::uint32_t DriverService::InGetNumDevs()
{
    std::lock_guard lock(impl_->mutex);
    return static_cast<std::uint32_t>(impl_->Devices(true, true).size());
}

MMRESULT DriverService::InGetDevCaps(std::int32_t id, MIDIINCAPS& caps)
{
    std::lock_guard lock(impl_->mutex);
    const auto& entries = impl_->Devices(true, false);
    // The sign is tested first, because a negative id cast to size_t would become a huge number.
    // Inputs have no mapper, so MIDI_MAPPER is refused here too.
    if (id < 0 || static_cast<std::size_t>(id) >= entries.size())
        return MMSYSERR_BADDEVICEID;
    caps = MIDIINCAPS{};
    caps.wMid = 0xFFFF;
    caps.wPid = 0;
    caps.vDriverVersion = DriverVersion;
    caps.szPname = entries[static_cast<std::size_t>(id)].name;
    return MMSYSERR_NOERROR;
}

MMRESULT DriverService::InOpen(HMIDIIN& handle, std::int32_t id, MidiCallback callback,
                               std::uintptr_t instance, std::uint32_t flags)
{
    handle = nullptr;
    if (flags != CALLBACK_FUNCTION && flags != 0)
        return MMSYSERR_INVALFLAG;
    std::lock_guard lock(impl_->mutex);
    // The text is shared by input and output opens. Clearing it before the number is checked means
    // a bad number leaves no text from an earlier failure, while a refused flag returns above and
    // leaves the old text in place.
    impl_->lastOpenError.clear();
    const auto& entries = impl_->Devices(true, false);
    if (id < 0 || static_cast<std::size_t>(id) >= entries.size())
        return MMSYSERR_BADDEVICEID;
    // A copy: opening can announce our own new port, and a later question retakes the list.
    const Entry entry = entries[static_cast<std::size_t>(id)];
    // The device must exist before the endpoint, because the transport is given its sink to
    // deliver to. Past the flag check, nonzero flags can only be CALLBACK_FUNCTION; with 0 the
    // callback is dropped even if one was passed.
    auto device = std::make_unique<MidiInDevice>(flags ? callback : nullptr, instance);
    std::string error;
    auto endpoint = entry.transport->OpenInput(entry.port, device->Sink(), error);
    impl_->lastOpenError = error;
    // The handle is still null here, and the device that was built for the attempt is destroyed on
    // return.
    if (!endpoint)
        return MMSYSERR_ALLOCATED;
    device->Attach(std::move(endpoint));
    // The raw pointer is taken before the device is moved into the map; afterwards the local
    // device is empty.
    handle = device.get();
    impl_->inputs[handle] = {entry.transport, std::move(device), static_cast<std::uint32_t>(id)};
    return MMSYSERR_NOERROR;
}

namespace {

// Runs call on the open device behind handle, or answers MMSYSERR_INVALHANDLE for a handle
// that is not (or no longer) open. The call runs outside the lock: only Close, on the same UI
// thread, removes a device, so the pointer stays valid, and a device's call may take a while.
template <typename Map, typename Handle, typename Call>
MMRESULT WithOpen(std::mutex& mutex, Map& open, Handle handle, Call call)
{
    // The type is deduced from the map's unique_ptr, so the same code yields an input or an output
    // device pointer.
    decltype(open.begin()->second.device.get()) device = nullptr;
    {
        std::lock_guard lock(mutex);
        const auto found = open.find(handle);
        if (found == open.end())
            return MMSYSERR_INVALHANDLE;
        device = found->second.device.get();
    }
    return call(*device);
}

} // namespace

MMRESULT DriverService::InGetID(HMIDIIN handle, std::uint32_t& id)
{
    std::lock_guard lock(impl_->mutex);
    const auto found = impl_->inputs.find(handle);
    if (found == impl_->inputs.end())
        return MMSYSERR_INVALHANDLE;
    id = found->second.id;
    return MMSYSERR_NOERROR;
}

MMRESULT DriverService::InPrepareHeader(HMIDIIN handle, MIDIHDR* header, std::uint32_t size)
{
    return WithOpen(impl_->mutex, impl_->inputs, handle,
                    [&](auto& device) { return device.PrepareHeader(header, size); });
}

MMRESULT DriverService::InAddBuffer(HMIDIIN handle, MIDIHDR* header, std::uint32_t size)
{
    return WithOpen(impl_->mutex, impl_->inputs, handle,
                    [&](auto& device) { return device.AddBuffer(header, size); });
}

MMRESULT DriverService::InUnprepareHeader(HMIDIIN handle, MIDIHDR* header, std::uint32_t size)
{
    return WithOpen(impl_->mutex, impl_->inputs, handle,
                    [&](auto& device) { return device.UnprepareHeader(header, size); });
}

MMRESULT DriverService::InStart(HMIDIIN handle)
{
    return WithOpen(impl_->mutex, impl_->inputs, handle,
                    [&](auto& device) { return device.Start(); });
}

MMRESULT DriverService::InStop(HMIDIIN handle)
{
    return WithOpen(impl_->mutex, impl_->inputs, handle,
                    [&](auto& device) { return device.Stop(); });
}

MMRESULT DriverService::InReset(HMIDIIN handle)
{
    return WithOpen(impl_->mutex, impl_->inputs, handle,
                    [&](auto& device) { return device.Reset(); });
}

MMRESULT DriverService::InClose(HMIDIIN handle)
{
    const MMRESULT result =
        WithOpen(impl_->mutex, impl_->inputs, handle, [](auto& device) { return device.Close(); });
    // A refusal, such as MIDIERR_STILLPLAYING, leaves the entry in the map, so the handle stays
    // good and the caller can reset and close again.
    if (result != MMSYSERR_NOERROR)
        return result;
    // Declared outside the locked block so that the device, and perhaps the last share of its
    // transport, is destroyed after the mutex is released. The lookup below needs no check for a
    // missing entry as long as closes come from the one UI thread.
    Impl::Open<MidiInDevice> closed;
    {
        std::lock_guard lock(impl_->mutex);
        const auto found = impl_->inputs.find(handle);
        closed = std::move(found->second);
        impl_->inputs.erase(found);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT DriverService::InGetErrorText(MMRESULT code, std::string& text)
{
    std::string found = ResultText(code);
    // For an unknown code the caller's text is left as it was.
    if (found.empty())
        return MMSYSERR_BADERRNUM;
    text = std::move(found);
    return MMSYSERR_NOERROR;
}

std::uint32_t DriverService::OutGetNumDevs()
{
    std::lock_guard lock(impl_->mutex);
    return static_cast<std::uint32_t>(impl_->Devices(false, true).size());
}

MMRESULT DriverService::OutGetDevCaps(std::int32_t id, MIDIOUTCAPS& caps)
{
    std::lock_guard lock(impl_->mutex);
    const auto& entries = impl_->Devices(false, false);
    caps = MIDIOUTCAPS{};
    caps.wMid = 0xFFFF;
    caps.vDriverVersion = DriverVersion;
    caps.wChannelMask = 0xFFFF;
    // The mapper has no entry of its own in the list. It exists only while there is an output to
    // forward to, and its number is handled before the range check that would refuse it.
    if (id == MIDI_MAPPER) {
        if (entries.empty())
            return MIDIERR_NODEVICE;
        caps.szPname = MapperName;
        caps.wTechnology = MOD_MAPPER;
        return MMSYSERR_NOERROR;
    }
    if (id < 0 || static_cast<std::size_t>(id) >= entries.size())
        return MMSYSERR_BADDEVICEID;
    caps.szPname = entries[static_cast<std::size_t>(id)].name;
    caps.wTechnology = MOD_MIDIPORT;
    return MMSYSERR_NOERROR;
}

MMRESULT DriverService::OutOpen(HMIDIOUT& handle, std::int32_t id, MidiCallback callback,
                                std::uintptr_t instance, std::uint32_t flags)
{
    handle = nullptr;
    if (flags != CALLBACK_FUNCTION && flags != 0)
        return MMSYSERR_INVALFLAG;
    std::lock_guard lock(impl_->mutex);
    impl_->lastOpenError.clear();
    const auto& entries = impl_->Devices(false, false);
    // The mapper's target is chosen once, at open. Devices that appear later do not redirect a
    // handle that is already open.
    const std::int32_t target = id == MIDI_MAPPER ? MapperTarget(impl_->driverSlots, entries) : id;
    if (target < 0 || static_cast<std::size_t>(target) >= entries.size())
        return id == MIDI_MAPPER ? MIDIERR_NODEVICE : MMSYSERR_BADDEVICEID;
    const Entry entry = entries[static_cast<std::size_t>(target)];
    std::string error;
    auto endpoint = entry.transport->OpenOutput(entry.port, error);
    impl_->lastOpenError = error;
    if (!endpoint)
        return MMSYSERR_ALLOCATED;
    // The reverse order of InOpen: an output device takes its endpoint in the constructor, so the
    // endpoint is opened first and a refusal builds no device.
    auto device =
        std::make_unique<MidiOutDevice>(flags ? callback : nullptr, instance, std::move(endpoint));
    handle = device.get();
    // The number stored is that of the real target, even when the caller asked for the mapper.
    impl_->outputs[handle] = {entry.transport, std::move(device),
                              static_cast<std::uint32_t>(target)};
    return MMSYSERR_NOERROR;
}

MMRESULT DriverService::OutShortMsg(HMIDIOUT handle, std::uint32_t message)
{
    return WithOpen(impl_->mutex, impl_->outputs, handle,
                    [&](auto& device) { return device.ShortMsg(message); });
}

MMRESULT DriverService::OutPrepareHeader(HMIDIOUT handle, MIDIHDR* header, std::uint32_t size)
{
    return WithOpen(impl_->mutex, impl_->outputs, handle,
                    [&](auto& device) { return device.PrepareHeader(header, size); });
}

MMRESULT DriverService::OutLongMsg(HMIDIOUT handle, MIDIHDR* header, std::uint32_t size)
{
    return WithOpen(impl_->mutex, impl_->outputs, handle,
                    [&](auto& device) { return device.LongMsg(header, size); });
}

MMRESULT DriverService::OutUnprepareHeader(HMIDIOUT handle, MIDIHDR* header, std::uint32_t size)
{
    return WithOpen(impl_->mutex, impl_->outputs, handle,
                    [&](auto& device) { return device.UnprepareHeader(header, size); });
}

MMRESULT DriverService::OutReset(HMIDIOUT handle)
{
    return WithOpen(impl_->mutex, impl_->outputs, handle,
                    [&](auto& device) { return device.Reset(); });
}

MMRESULT DriverService::OutClose(HMIDIOUT handle)
{
    const MMRESULT result =
        WithOpen(impl_->mutex, impl_->outputs, handle, [](auto& device) { return device.Close(); });
    if (result != MMSYSERR_NOERROR)
        return result;
    // As in InClose, destruction waits until the lock is released.
    Impl::Open<MidiOutDevice> closed;
    {
        std::lock_guard lock(impl_->mutex);
        const auto found = impl_->outputs.find(handle);
        closed = std::move(found->second);
        impl_->outputs.erase(found);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT DriverService::OutGetSending(HMIDIOUT handle, bool& sending)
{
    // Set first, so that an invalid handle reads as not sending.
    sending = false;
    return WithOpen(impl_->mutex, impl_->outputs, handle, [&](auto& device) {
        sending = device.Sending();
        return MMSYSERR_NOERROR;
    });
}

MMRESULT DriverService::OutGetByteCounts(HMIDIOUT handle, std::uint64_t& queued,
                                         std::uint64_t& left)
{
    queued = left = 0;
    return WithOpen(impl_->mutex, impl_->outputs, handle, [&](auto& device) {
        device.ByteCounts(queued, left);
        return MMSYSERR_NOERROR;
    });
}

MMRESULT DriverService::InGetDeviceError(HMIDIIN handle, std::string& text)
{
    text.clear();
    return WithOpen(impl_->mutex, impl_->inputs, handle, [&](auto& device) {
        text = device.LastError();
        return MMSYSERR_NOERROR;
    });
}

MMRESULT DriverService::OutGetDeviceError(HMIDIOUT handle, std::string& text)
{
    text.clear();
    return WithOpen(impl_->mutex, impl_->outputs, handle, [&](auto& device) {
        text = device.LastError();
        return MMSYSERR_NOERROR;
    });
}

MMRESULT DriverService::GetOpenErrorText(std::string& text)
{
    // LastOpenError takes the mutex itself; locking here as well would deadlock.
    text = LastOpenError();
    return MMSYSERR_NOERROR;
}

MMRESULT DriverService::OutSetPacing(HMIDIOUT handle, const OutputPacing& pacing)
{
    return WithOpen(impl_->mutex, impl_->outputs, handle, [&](auto& device) {
        device.SetPacing(pacing);
        return MMSYSERR_NOERROR;
    });
}

MMRESULT DriverService::OutGetErrorText(MMRESULT code, std::string& text)
{
    return InGetErrorText(code, text);
}

std::string DriverService::InDeviceError(HMIDIIN handle)
{
    std::lock_guard lock(impl_->mutex);
    const auto found = impl_->inputs.find(handle);
    // Unlike InGetDeviceError, this asks the device while the mutex is held, and it answers an
    // unknown handle with an empty text instead of a result code.
    return found == impl_->inputs.end() ? std::string() : found->second.device->LastError();
}

std::string DriverService::OutDeviceError(HMIDIOUT handle)
{
    std::lock_guard lock(impl_->mutex);
    const auto found = impl_->outputs.find(handle);
    return found == impl_->outputs.end() ? std::string() : found->second.device->LastError();
}

std::string DriverService::LastOpenError()
{
    std::lock_guard lock(impl_->mutex);
    return impl_->lastOpenError;
}

DriverService& BuiltInDriverService()
{
    // Built on the first call, which C++ makes safe between threads, and the same object is
    // answered from then on.
    static DriverService service;
    return service;
}

} // namespace midisvc
