#pragma once

#include "Exception.h"
#include "MidiIn.h" // NoDevice
#include "MidiService.h"
#include "Notice.h"
#include "midshare.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// Raised by TMidiOutput with the service's text for the failing call's result code.
class EmidioutputError : public Exception
{
public:
    using Exception::Exception;
};

class TMidiOutput;
using TMidiOutputEvent = std::function<void(TMidiOutput* Sender)>;

// One MIDI output port of the MIDI service, opened by device number (-1: the mapper).
// Long messages go out asynchronously: the port keeps a copy until the driver has marked it
// done, then releases it and fires OnLongDone, once per message and in sending order. The
// copies are reclaimed when a done notice is handled, at each SendLong and at Close, so a
// notice refused by a full queue loses no report and strands no copy. All calls on the UI
// thread.
class TMidiOutput
{
public:
    TMidiOutput();
    virtual ~TMidiOutput();
    TMidiOutput(const TMidiOutput&) = delete;
    TMidiOutput& operator=(const TMidiOutput&) = delete;

    // Only while closed. A number at or above the device count selects NoDevice quietly;
    // negative numbers (the mapper) pass.
    void SetDeviceID(std::int32_t id);
    [[nodiscard]] std::int32_t DeviceID() const noexcept { return FDeviceID; }
    [[nodiscard]] const std::string& DeviceName() const noexcept { return FDeviceName; }
    [[nodiscard]] std::uint32_t DriverVersion() const noexcept { return FDriverVersion; }
    [[nodiscard]] std::uint16_t Technology() const noexcept { return FTechnology; }
    [[nodiscard]] std::uint16_t Voices() const noexcept { return FVoices; }
    [[nodiscard]] std::uint16_t Notes() const noexcept { return FNotes; }
    [[nodiscard]] std::uint16_t ChannelMask() const noexcept { return FChannelMask; }
    [[nodiscard]] std::uint32_t Support() const noexcept { return FSupport; }

    // True when the port is open afterwards; never throws.
    bool Open() noexcept;
    void SendShort(std::uint8_t status, std::uint8_t firstData, std::uint8_t secondData);
    // Copies the bytes and returns at once; the caller may reuse its block. First reports the
    // messages the driver has finished meanwhile.
    void SendLong(const std::uint8_t* bytes, std::uint16_t count);
    void Close();
    [[nodiscard]] bool IsClosed() const noexcept { return FClosed; }
    // Why the latest Open failed, in the driver's own words (beyond its result code); empty
    // when it gave none.
    [[nodiscard]] const std::string& OpenFailure() const noexcept { return FOpenFailure; }
    // The driver's text once the open device has gone (its server stopped); else empty.
    [[nodiscard]] std::string DeviceLostText() const;
    // Counts every successful Open: tells a caller whether the device it sent to is still
    // the one open.
    [[nodiscard]] std::uint64_t OpenSerial() const noexcept { return FOpenSerial; }
    // Bytes handed to the device since it was opened, and how many of them have left it for
    // certain; nullopt when the driver cannot tell or the port is closed.
    struct TByteCounts
    {
        std::uint64_t Queued = 0;
        std::uint64_t Left = 0;
    };
    [[nodiscard]] std::optional<TByteCounts> ByteCounts() const noexcept;
    // What the latest Close found: which opening it ended, the driver's text if the device
    // had gone, and the byte counts just before the reset dropped what was still queued.
    struct TCloseRecord
    {
        std::uint64_t Serial = 0;
        std::string Name;
        std::string LostText;
        std::optional<TByteCounts> Counts;
    };
    [[nodiscard]] const TCloseRecord& LastClose() const noexcept { return FLastClose; }

    // Long messages handed to the driver and not yet reported done.
    [[nodiscard]] std::size_t PendingLongCount() const noexcept { return FInFlight.size(); }
    // Whether the device still has bytes to send, short messages included (Close drops them);
    // nullopt when the driver cannot tell. Does not raise; false while closed.
    [[nodiscard]] std::optional<bool> StillSending() const noexcept;

    // How the device is held back for a slow receiver; kept for the next opening too. A driver
    // that cannot pace sends as fast as it can.
    void SetPacing(const midisvc::OutputPacing& pacing) noexcept;
    [[nodiscard]] const midisvc::OutputPacing& Pacing() const noexcept { return FPacing; }
    // Drops everything still queued and ends a SysEx that it cut (F7), so the receiver is
    // left with no message open; every long message is reported done. The port stays open.
    void StopSending();

    [[nodiscard]] std::string ErrorText(midisvc::MMRESULT code) const;
    [[nodiscard]] midisvc::MMRESULT LastResult() const noexcept { return FLastResult; }

    void NoticeWndProc(notice::TMessage& message);

    TMidiOutputEvent OnLongDone;
    // In OnLongDone: whether the message reported has left; false when the driver dropped it
    // (its device went away, or a reset or close cut it off).
    [[nodiscard]] bool LastLongLeft() const noexcept { return FLastLongLeft; }

private:
    [[noreturn]] void Fail(midisvc::MMRESULT code) const;
    // Releases and reports, oldest first, the messages the driver has marked done.
    void ReclaimDone();
    void ReportLongDone(bool left);

    notice::HWND FWindow = notice::NoWindow;
    std::int32_t FDeviceID = NoDevice;
    midisvc::HMIDIOUT FHandle = nullptr;
    bool FClosed = true;
    TDriverLink* FLink = nullptr;
    midisvc::MMRESULT FLastResult = 0;
    std::uint32_t FDriverVersion = 0;
    std::string FDeviceName;
    std::uint16_t FTechnology = 0;
    std::uint16_t FVoices = 0;
    std::uint16_t FNotes = 0;
    std::uint16_t FChannelMask = 0;
    std::uint32_t FSupport = 0;
    midisvc::OutputPacing FPacing;
    // Copies owned until the driver has marked them done, in sending order.
    std::deque<std::unique_ptr<TMyMidiHdr>> FInFlight;
    bool FLastLongLeft = true;
    std::string FOpenFailure;
    std::uint64_t FOpenSerial = 0;
    TCloseRecord FLastClose;
};
