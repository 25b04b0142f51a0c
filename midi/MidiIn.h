#pragma once

#include "Exception.h"
#include "MidiService.h"
#include "Notice.h"
#include "midshare.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The device number of a port with no device selected.
inline constexpr std::int32_t NoDevice = 30000;

// Raised by TMidiInput with the service's text for the failing call's result code.
class EMidiInputError : public Exception
{
public:
    using Exception::Exception;
};

class TMidiInput;
// An input port's handler; Sender is the port that fires it.
using TMidiInputEvent = std::function<void(TMidiInput* Sender)>;

// One MIDI input port of the MIDI service, opened by device number. Received events are
// queued by the driver callback and taken on the UI thread with TakeEvent; the buffers for
// long messages circulate between the port and the driver. All calls on the UI thread.
class TMidiInput
{
public:
    TMidiInput();
    virtual ~TMidiInput();
    TMidiInput(const TMidiInput&) = delete;
    TMidiInput& operator=(const TMidiInput&) = delete;

    // Only while closed. A number at or above the device count selects NoDevice quietly.
    void SetDeviceID(std::int32_t id);
    [[nodiscard]] std::int32_t DeviceID() const noexcept { return FDeviceID; }
    [[nodiscard]] const std::string& DeviceName() const noexcept { return FDeviceName; }
    [[nodiscard]] std::uint32_t DriverVersion() const noexcept { return FDriverVersion; }
    [[nodiscard]] std::uint16_t ManufacturerID() const noexcept { return FMid; }
    [[nodiscard]] std::uint16_t ProductID() const noexcept { return FPid; }

    // True when the port is open afterwards; never throws.
    bool Open() noexcept;
    void Start();
    void Stop();
    void Close();
    [[nodiscard]] bool IsClosed() const noexcept { return FClosed; }
    // Why the latest Open failed, in the driver's own words (beyond its result code); empty
    // when it gave none.
    [[nodiscard]] const std::string& OpenFailure() const noexcept { return FOpenFailure; }
    // The driver's text once the open device has gone (its server stopped); else empty.
    [[nodiscard]] std::string DeviceLostText() const;

    [[nodiscard]] std::uint16_t PendingCount() const noexcept;
    // Events the queue had no room for since the device was opened or the count was last
    // restarted. OnQueueFull fires whenever it has grown.
    [[nodiscard]] std::uint64_t LostEvents() const noexcept { return FLostEvents; }
    void RestartLostCount() noexcept { FLostEvents = 0; }
    // The oldest queued event, owned by the caller, or nullptr.
    [[nodiscard]] std::unique_ptr<TMyMidiEvent> TakeEvent();

    [[nodiscard]] std::string ErrorText(midisvc::MMRESULT code) const;
    [[nodiscard]] midisvc::MMRESULT LastResult() const noexcept { return FLastResult; }

    void NoticeWndProc(notice::TMessage& message);

    TMidiInputEvent OnEventsArrived;
    TMidiInputEvent OnQueueFull;

    // Settings, kept at their construction values by the program.
    bool LongOnly = false;
    std::uint16_t QueueCapacity = 1024;
    std::uint16_t LongBufferSize = 1000;
    std::uint16_t LongBufferCount = 16;

private:
    void PrepareLongBuffers();
    void QueueLongBuffers();
    void ReleaseLongBuffers();
    [[noreturn]] void Fail(midisvc::MMRESULT code) const;
    void FreeOpenResources() noexcept;
    // The filled buffer's bytes into event.LongData, without a copy where it can.
    void HandOverBuffer(midisvc::MIDIHDR& header, TMyMidiEvent& event);
    // Hands the buffers whose events were dropped back to the driver.
    void ReturnDroppedBuffers() noexcept;
    // Resets and closes a held device ignoring results; true when no device is held after.
    bool ForceClose() noexcept;
    // Adds the losses the driver counted since the last look; true when there were any.
    bool CollectLosses() noexcept;

    notice::HWND FWindow = notice::NoWindow;
    std::int32_t FDeviceID = NoDevice;
    midisvc::HMIDIIN FHandle = nullptr;
    bool FClosed = true;
    midisvc::MMRESULT FLastResult = 0;
    std::uint32_t FDriverVersion = 0;
    std::string FDeviceName;
    std::uint16_t FMid = 0;
    std::uint16_t FPid = 0;
    TEventRing* FQueue = nullptr;
    TEventRing* FReturns = nullptr;
    std::uint64_t FLostEvents = 0;
    std::vector<std::unique_ptr<TMyMidiHdr>> FBufferList;
    TDriverLink* FLink = nullptr;
    std::string FOpenFailure;
};
