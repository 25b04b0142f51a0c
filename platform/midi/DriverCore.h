#pragma once

#include "MidiService.h"
#include "MidiTransport.h"
#include "OutputPacer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The driver core: the part of every driver that is not transport. An open input turns the
// incoming byte stream into the service's callbacks; an open output turns the ports' calls
// into the byte stream a cable would carry. Each runs a thread of its own for the device.
namespace midisvc {

// Bytes the core keeps for an input while every buffer waits with the port. Beyond it the
// SysEx in progress is cut, reported as MIM_LONGERROR, and the loss is counted.
inline constexpr std::size_t CoreInputBacklogBytes = 32u * 1024 * 1024;
// Bytes queued on an output before OutLongMsg / OutShortMsg answer MIDIERR_NOTREADY.
inline constexpr std::size_t CoreOutputQueueBytes = 64u * 1024 * 1024;

// An open input device. Created by the DriverService; every method is called on the UI
// thread, the callback runs on the device's thread.
class MidiInDevice
{
public:
    MidiInDevice(MidiCallback callback, std::uintptr_t instance);
    ~MidiInDevice();
    MidiInDevice(const MidiInDevice&) = delete;
    MidiInDevice& operator=(const MidiInDevice&) = delete;

    // The sink to open the transport endpoint with.
    [[nodiscard]] InputSink& Sink() noexcept;
    // Takes the transport endpoint that feeds Sink(); called once, right after opening it.
    void Attach(std::unique_ptr<TransportInput> endpoint);

    [[nodiscard]] MMRESULT PrepareHeader(MIDIHDR* header, std::uint32_t size);
    [[nodiscard]] MMRESULT AddBuffer(MIDIHDR* header, std::uint32_t size);
    [[nodiscard]] MMRESULT UnprepareHeader(MIDIHDR* header, std::uint32_t size);
    [[nodiscard]] MMRESULT Start();
    [[nodiscard]] MMRESULT Stop();
    [[nodiscard]] MMRESULT Reset();
    // Closes the endpoint and ends the thread; no callback after it. MIDIERR_STILLPLAYING
    // while buffers are still with the device.
    [[nodiscard]] MMRESULT Close();

    // Bytes lost to an overflow since the device was opened (0 when nothing was lost).
    [[nodiscard]] std::uint64_t LostBytes() const noexcept;
    // How often bytes were lost, also where the transport could not tell how many.
    [[nodiscard]] std::uint64_t Losses() const noexcept;
    // The transport's last failure text, or empty.
    [[nodiscard]] std::string LastError() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// An open output device.
class MidiOutDevice
{
public:
    MidiOutDevice(MidiCallback callback, std::uintptr_t instance,
                  std::unique_ptr<TransportOutput> endpoint);
    ~MidiOutDevice();
    MidiOutDevice(const MidiOutDevice&) = delete;
    MidiOutDevice& operator=(const MidiOutDevice&) = delete;

    [[nodiscard]] MMRESULT ShortMsg(std::uint32_t message);
    [[nodiscard]] MMRESULT PrepareHeader(MIDIHDR* header, std::uint32_t size);
    [[nodiscard]] MMRESULT LongMsg(MIDIHDR* header, std::uint32_t size);
    [[nodiscard]] MMRESULT UnprepareHeader(MIDIHDR* header, std::uint32_t size);
    [[nodiscard]] MMRESULT Reset();
    // MIDIERR_STILLPLAYING while long messages are queued; Reset first.
    [[nodiscard]] MMRESULT Close();
    // True until every byte queued, short messages included, has left the transport (or the
    // transport failed or has not drained for 2 s); the pause after a SysEx with nothing
    // queued behind it does not count.
    [[nodiscard]] bool Sending() const;
    // Holds the output back for a slow receiver from the next byte on.
    void SetPacing(const OutputPacing& pacing);

    // The transport's failure text once the device is gone, or empty.
    [[nodiscard]] std::string LastError() const;
    // Bytes queued since the open, and how many of them have left for certain.
    void ByteCounts(std::uint64_t& queued, std::uint64_t& left) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// An open device gives no sign of its own when it goes away (a server that stopped, a peer
// that quit): input simply ends, output goes nowhere. The program hears of it here. The
// listener is called on the device's thread (or the caller's, for an output found gone when
// it is given more to send), once per lost device, with the transport's text; it must only hand
// the news on (a notice), and must stay valid until it is replaced. nullptr removes it.
using DeviceLostListener = void (*)(void* context, const char* text) noexcept;
void SetDeviceLostListener(DeviceLostListener listener, void* context) noexcept;
// Where the news of periods of ours that a server skipped goes, once a burst of them is over
// (AnnounceMissedPeriods): no device is lost by it, a transfer goes on. Same rules as above.
void SetMissedPeriodsListener(DeviceLostListener listener, void* context) noexcept;

// Periods a server skipped us while something was received or sent, counted since the start
// of the program: a capture or a send compares the figures before and after. realtime is
// false once the server was seen running without real-time scheduling. late counts the
// periods the whole server ran late while we were busy, held up by another of its clients:
// we ran every period and lost nothing, the late client may have.
struct MissedPeriods
{
    std::uint64_t receiving = 0;
    std::uint64_t sending = 0;
    bool realtime = true;
    const char* server = "MIDI"; // the one that skipped us
    std::uint64_t late = 0;
};
[[nodiscard]] MissedPeriods MissedPeriodsSoFar() noexcept;
// The figures that have grown since before (taken with MissedPeriodsSoFar).
[[nodiscard]] MissedPeriods MissedPeriodsSince(const MissedPeriods& before) noexcept;
// One line for the user: "2 periods of the JACK server were missed while receiving: data may
// be lost." and, for a server without real-time scheduling, why that happens.
[[nodiscard]] std::string MissedPeriodsText(const MissedPeriods& missed, bool whileSending);
// One line for late: "The JACK server ran late 3 times while sending, held up by another
// program: ..."; a warning, nothing of ours was lost.
[[nodiscard]] std::string LatePeriodsText(const MissedPeriods& missed, bool whileSending);

// The bytes a packed short message puts on the cable, given whether a SysEx is open on that
// output (after an F0 without its F7). Writes up to 3 bytes to out and answers the count;
// sysexOpen is updated. Exposed for the tests of the byte rules.
[[nodiscard]] std::size_t ShortMessageBytes(std::uint32_t message, bool& sysexOpen,
                                            std::uint8_t& runningStatus,
                                            std::uint8_t out[3]) noexcept;

} // namespace midisvc
