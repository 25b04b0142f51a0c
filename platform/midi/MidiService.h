#pragma once

#include "OutputPacer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// The MIDI service that the ports are written against: numbered devices, open with a
// callback and instance data, long buffers described by a header, result codes with texts,
// and callbacks on a driver thread. The free functions at the end forward to the one current
// service object, which a test may replace.
namespace midisvc {

using MMRESULT = std::uint32_t;

inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
inline constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
inline constexpr MMRESULT MMSYSERR_BADERRNUM = 9;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT MIDIERR_UNPREPARED = 64;
inline constexpr MMRESULT MIDIERR_STILLPLAYING = 65;
inline constexpr MMRESULT MIDIERR_NOMAP = 66;
inline constexpr MMRESULT MIDIERR_NOTREADY = 67;
inline constexpr MMRESULT MIDIERR_NODEVICE = 68;
inline constexpr MMRESULT MIDIERR_INVALIDSETUP = 69;

// Callback messages, passed as `message` to a MidiCallback.
inline constexpr std::uint32_t MIM_OPEN = 961;
inline constexpr std::uint32_t MIM_CLOSE = 962;
inline constexpr std::uint32_t MIM_DATA = 963;      // param1 packed short message, param2 ms
inline constexpr std::uint32_t MIM_LONGDATA = 964;  // param1 MIDIHDR*, param2 ms
inline constexpr std::uint32_t MIM_ERROR = 965;     // param1 packed invalid short message
inline constexpr std::uint32_t MIM_LONGERROR = 966; // param1 MIDIHDR* (incomplete data), param2 ms
inline constexpr std::uint32_t MOM_OPEN = 967;
inline constexpr std::uint32_t MOM_CLOSE = 968;
inline constexpr std::uint32_t MOM_DONE = 969; // param1 MIDIHDR* of the finished long message

inline constexpr std::uint32_t CALLBACK_FUNCTION = 0x30000;

// The output device number of the mapper; it forwards to the first output of the hardware or
// of another program (ALSA, then JACK), else to the Loopback.
inline constexpr std::int32_t MIDI_MAPPER = -1;

// Header flags.
inline constexpr std::uint32_t MHDR_DONE = 0x1;
inline constexpr std::uint32_t MHDR_PREPARED = 0x2;
inline constexpr std::uint32_t MHDR_INQUEUE = 0x4;
// Output: finished without being known to have left (dropped by a reset, or its device went
// away); set together with MHDR_DONE.
inline constexpr std::uint32_t MHDR_UNSENT = 0x8;

// The size every header call is given, and the size a header block is allocated with.
inline constexpr std::uint32_t MIDIHDR_SIZE = 64;

// One long buffer as the service sees it. The owner fills lpData, dwBufferLength, dwUser
// and dwFlags = 0; the driver sets dwBytesRecorded (input) and the MHDR_* flags.
struct MIDIHDR
{
    std::uint8_t* lpData;
    std::uint32_t dwBufferLength;
    std::uint32_t dwBytesRecorded;
    std::uintptr_t dwUser;
    std::uint32_t dwFlags;
    std::uint32_t dwOffset;
    std::uintptr_t dwReserved[3]; // the driver's own
};
static_assert(sizeof(MIDIHDR) <= MIDIHDR_SIZE);

// An output driver that has finished with a long message marks it done with this, after its
// last access to the header or the data and before it reports MOM_DONE: a port whose done
// notice is lost (or still queued) can then see for itself that the copy is free. left is
// false for a message the driver gives up on: the port must not count it as sent.
inline void MarkHeaderDone(MIDIHDR* header, bool left = true) noexcept
{
    std::atomic_ref<std::uint32_t> flags(header->dwFlags);
    const std::uint32_t done = MHDR_DONE | (left ? 0 : MHDR_UNSENT);
    flags.store((flags.load(std::memory_order_relaxed) & ~(MHDR_INQUEUE | MHDR_UNSENT)) | done,
                std::memory_order_release);
}

// True once the driver has marked the header done; everything the driver did with the
// header and its data happens before.
[[nodiscard]] inline bool IsHeaderDone(MIDIHDR* header) noexcept
{
    return (std::atomic_ref<std::uint32_t>(header->dwFlags).load(std::memory_order_acquire) &
            MHDR_DONE) != 0;
}

// For a header marked done: true when its bytes have left, false when it was dropped.
[[nodiscard]] inline bool HasHeaderLeft(MIDIHDR* header) noexcept
{
    return (std::atomic_ref<std::uint32_t>(header->dwFlags).load(std::memory_order_acquire) &
            MHDR_UNSENT) == 0;
}

// Technology figures of an output device.
inline constexpr std::uint16_t MOD_MIDIPORT = 1;
inline constexpr std::uint16_t MOD_SYNTH = 2;
inline constexpr std::uint16_t MOD_MAPPER = 5;

struct MIDIINCAPS
{
    std::uint16_t wMid = 0;
    std::uint16_t wPid = 0;
    std::uint32_t vDriverVersion = 0;
    std::string szPname; // stable, human name of the device
    std::uint32_t dwSupport = 0;
};

struct MIDIOUTCAPS
{
    std::uint16_t wMid = 0;
    std::uint16_t wPid = 0;
    std::uint32_t vDriverVersion = 0;
    std::string szPname;
    std::uint16_t wTechnology = 0;
    std::uint16_t wVoices = 0;
    std::uint16_t wNotes = 0;
    std::uint16_t wChannelMask = 0;
    std::uint32_t dwSupport = 0;
};

// Open devices; the ports only hold and pass these, they never look inside.
class MidiInDevice;
class MidiOutDevice;
using HMIDIIN = MidiInDevice*;
using HMIDIOUT = MidiOutDevice*;

// Called on a driver thread (never on the thread that called into the service, except for
// the buffers handed back by a reset, which may come during midiInReset / midiOutReset).
// device is the HMIDIIN or HMIDIOUT, instance the value given at open.
using MidiCallback = void (*)(void* device, std::uint32_t message, std::uintptr_t instance,
                              std::uintptr_t param1, std::uintptr_t param2) noexcept;

// Every operation the ports need of a MIDI service. All calls come from the UI thread.
class MidiService
{
public:
    virtual ~MidiService() = default;

    [[nodiscard]] virtual std::uint32_t InGetNumDevs() = 0;
    [[nodiscard]] virtual MMRESULT InGetDevCaps(std::int32_t id, MIDIINCAPS& caps) = 0;
    [[nodiscard]] virtual MMRESULT InOpen(HMIDIIN& handle, std::int32_t id, MidiCallback callback,
                                          std::uintptr_t instance, std::uint32_t flags) = 0;
    [[nodiscard]] virtual MMRESULT InGetID(HMIDIIN handle, std::uint32_t& id) = 0;
    [[nodiscard]] virtual MMRESULT InPrepareHeader(HMIDIIN handle, MIDIHDR* header,
                                                   std::uint32_t size) = 0;
    [[nodiscard]] virtual MMRESULT InAddBuffer(HMIDIIN handle, MIDIHDR* header,
                                               std::uint32_t size) = 0;
    [[nodiscard]] virtual MMRESULT InUnprepareHeader(HMIDIIN handle, MIDIHDR* header,
                                                     std::uint32_t size) = 0;
    [[nodiscard]] virtual MMRESULT InStart(HMIDIIN handle) = 0;
    [[nodiscard]] virtual MMRESULT InStop(HMIDIIN handle) = 0;
    // Gives back every buffer the device holds (MIM_LONGDATA, dwBytesRecorded = what is in
    // it, maybe 0) before it returns.
    [[nodiscard]] virtual MMRESULT InReset(HMIDIIN handle) = 0;
    // After it returns no callback for this device runs any more.
    [[nodiscard]] virtual MMRESULT InClose(HMIDIIN handle) = 0;
    // MMSYSERR_BADERRNUM and text unchanged for a code without a text.
    [[nodiscard]] virtual MMRESULT InGetErrorText(MMRESULT code, std::string& text) = 0;

    [[nodiscard]] virtual std::uint32_t OutGetNumDevs() = 0;
    // id MIDI_MAPPER describes the mapper.
    [[nodiscard]] virtual MMRESULT OutGetDevCaps(std::int32_t id, MIDIOUTCAPS& caps) = 0;
    [[nodiscard]] virtual MMRESULT OutOpen(HMIDIOUT& handle, std::int32_t id, MidiCallback callback,
                                           std::uintptr_t instance, std::uint32_t flags) = 0;
    // Status in bits 0-7, data bytes in bits 8-15 and 16-23. Queued behind earlier long
    // messages, never overtaking them.
    [[nodiscard]] virtual MMRESULT OutShortMsg(HMIDIOUT handle, std::uint32_t message) = 0;
    [[nodiscard]] virtual MMRESULT OutPrepareHeader(HMIDIOUT handle, MIDIHDR* header,
                                                    std::uint32_t size) = 0;
    // Queues the buffer and returns at once; after its last byte has gone the header is marked
    // with MarkHeaderDone and MOM_DONE follows; one the driver gives up on (reset, device
    // gone) is marked done and unsent, never as sent.
    [[nodiscard]] virtual MMRESULT OutLongMsg(HMIDIOUT handle, MIDIHDR* header,
                                              std::uint32_t size) = 0;
    [[nodiscard]] virtual MMRESULT OutUnprepareHeader(HMIDIOUT handle, MIDIHDR* header,
                                                      std::uint32_t size) = 0;
    // Drops what is queued; every queued long message is reported done (unsent) before it
    // returns.
    [[nodiscard]] virtual MMRESULT OutReset(HMIDIOUT handle) = 0;
    [[nodiscard]] virtual MMRESULT OutClose(HMIDIOUT handle) = 0;
    [[nodiscard]] virtual MMRESULT OutGetErrorText(MMRESULT code, std::string& text) = 0;

    // Beyond what the ports need: whether the device still has bytes to send, short messages
    // included, for a program that closes right after sending (a reset drops what is queued).
    // A service that cannot tell answers MMSYSERR_NOTSUPPORTED.
    [[nodiscard]] virtual MMRESULT OutGetSending(HMIDIOUT handle, bool& sending)
    {
        (void)handle;
        sending = false;
        return MMSYSERR_NOTSUPPORTED;
    }
    // Holds the device's output back for a slow receiver (a pause after each SysEx message, a
    // byte-rate cap), from the next byte on. A service that cannot answers
    // MMSYSERR_NOTSUPPORTED and sends as fast as it can.
    [[nodiscard]] virtual MMRESULT OutSetPacing(HMIDIOUT handle, const OutputPacing& pacing)
    {
        (void)handle;
        (void)pacing;
        return MMSYSERR_NOTSUPPORTED;
    }
    // The bytes handed to the device since it was opened, and how many of them have left it
    // for certain (for JACK: written into a period); after a loss, what is known to be sent.
    [[nodiscard]] virtual MMRESULT OutGetByteCounts(HMIDIOUT handle, std::uint64_t& queued,
                                                    std::uint64_t& left)
    {
        (void)handle;
        queued = left = 0;
        return MMSYSERR_NOTSUPPORTED;
    }
    // The driver's own one-line text once an open device has gone (its server stopped, its
    // port vanished); empty while it works.
    [[nodiscard]] virtual MMRESULT InGetDeviceError(HMIDIIN handle, std::string& text)
    {
        (void)handle;
        text.clear();
        return MMSYSERR_NOTSUPPORTED;
    }
    [[nodiscard]] virtual MMRESULT OutGetDeviceError(HMIDIOUT handle, std::string& text)
    {
        (void)handle;
        text.clear();
        return MMSYSERR_NOTSUPPORTED;
    }
    // The driver's own reason why the latest open failed ("The JACK server is not running."),
    // beyond its result code; empty when it gave none.
    [[nodiscard]] virtual MMRESULT GetOpenErrorText(std::string& text)
    {
        text.clear();
        return MMSYSERR_NOTSUPPORTED;
    }
};

// Drivers announce here that devices appeared or vanished (a JACK client started or quit, an
// ALSA port came or went). The listener runs on the driver's thread and must only hand the
// news on; it stays valid until replaced. nullptr removes it.
using DevicesChangedListener = void (*)(void* context) noexcept;
void SetDevicesChangedListener(DevicesChangedListener listener, void* context) noexcept;
void TellDevicesChanged() noexcept;
// Counts the announcements so far: a list of devices taken before the latest one is stale.
[[nodiscard]] std::uint64_t DevicesGeneration() noexcept;

// The current service: the one set by SetMidiService, else the built-in driver service
// (Loopback, then ALSA, then JACK, as registered).
[[nodiscard]] MidiService& CurrentMidiService();
// Replaces the current service (nullptr: back to the built-in one); answers the previous one.
// The caller keeps ownership and must keep the service alive while it is current.
MidiService* SetMidiService(MidiService* service);

// Makes a service current for one scope (tests).
class ScopedMidiService
{
public:
    explicit ScopedMidiService(MidiService& service) : previous_(SetMidiService(&service)) {}
    ~ScopedMidiService() { SetMidiService(previous_); }
    ScopedMidiService(const ScopedMidiService&) = delete;
    ScopedMidiService& operator=(const ScopedMidiService&) = delete;

private:
    MidiService* previous_;
};

// The operations under their usual names, on the current service.
[[nodiscard]] std::uint32_t midiInGetNumDevs();
[[nodiscard]] MMRESULT midiInGetDevCaps(std::int32_t id, MIDIINCAPS& caps);
[[nodiscard]] MMRESULT midiInOpen(HMIDIIN& handle, std::int32_t id, MidiCallback callback,
                                  std::uintptr_t instance, std::uint32_t flags);
[[nodiscard]] MMRESULT midiInGetID(HMIDIIN handle, std::uint32_t& id);
[[nodiscard]] MMRESULT midiInPrepareHeader(HMIDIIN handle, MIDIHDR* header, std::uint32_t size);
[[nodiscard]] MMRESULT midiInAddBuffer(HMIDIIN handle, MIDIHDR* header, std::uint32_t size);
[[nodiscard]] MMRESULT midiInUnprepareHeader(HMIDIIN handle, MIDIHDR* header, std::uint32_t size);
[[nodiscard]] MMRESULT midiInStart(HMIDIIN handle);
[[nodiscard]] MMRESULT midiInStop(HMIDIIN handle);
[[nodiscard]] MMRESULT midiInReset(HMIDIIN handle);
[[nodiscard]] MMRESULT midiInClose(HMIDIIN handle);
[[nodiscard]] MMRESULT midiInGetErrorText(MMRESULT code, std::string& text);

[[nodiscard]] std::uint32_t midiOutGetNumDevs();
[[nodiscard]] MMRESULT midiOutGetDevCaps(std::int32_t id, MIDIOUTCAPS& caps);
[[nodiscard]] MMRESULT midiOutOpen(HMIDIOUT& handle, std::int32_t id, MidiCallback callback,
                                   std::uintptr_t instance, std::uint32_t flags);
[[nodiscard]] MMRESULT midiOutShortMsg(HMIDIOUT handle, std::uint32_t message);
[[nodiscard]] MMRESULT midiOutPrepareHeader(HMIDIOUT handle, MIDIHDR* header, std::uint32_t size);
[[nodiscard]] MMRESULT midiOutLongMsg(HMIDIOUT handle, MIDIHDR* header, std::uint32_t size);
[[nodiscard]] MMRESULT midiOutUnprepareHeader(HMIDIOUT handle, MIDIHDR* header, std::uint32_t size);
[[nodiscard]] MMRESULT midiOutReset(HMIDIOUT handle);
[[nodiscard]] MMRESULT midiOutClose(HMIDIOUT handle);
[[nodiscard]] MMRESULT midiOutGetErrorText(MMRESULT code, std::string& text);
[[nodiscard]] MMRESULT midiOutGetSending(HMIDIOUT handle, bool& sending);
[[nodiscard]] MMRESULT midiOutSetPacing(HMIDIOUT handle, const OutputPacing& pacing);
[[nodiscard]] MMRESULT midiOutGetByteCounts(HMIDIOUT handle, std::uint64_t& queued,
                                            std::uint64_t& left);
[[nodiscard]] MMRESULT midiInGetDeviceError(HMIDIIN handle, std::string& text);
[[nodiscard]] MMRESULT midiOutGetDeviceError(HMIDIOUT handle, std::string& text);
[[nodiscard]] MMRESULT midiGetOpenErrorText(std::string& text);

} // namespace midisvc
