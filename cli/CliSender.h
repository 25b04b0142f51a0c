#pragma once

#include "DeviceNews.h"
#include "OutputPacer.h"
#include "PortLookup.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

class TEventPump;
class TMidiOutput;
class TSendProgress;

// Sends through one output port the way a long dump needs it: long messages are handed over
// while only a bounded amount waits in the driver (the port answers "not ready" when too much
// is queued, and every message in flight holds a copy), the bytes reported sent drive the
// progress line. The driver paces the output: the device's stored pacing, where --delay
// (the pause after each SysEx message) and --rate (bytes a second) override it.
class TCliSender
{
public:
    TCliSender(TEventPump& pump, std::optional<int> delayMs, std::optional<int> rate);
    ~TCliSender();
    TCliSender(const TCliSender&) = delete;
    TCliSender& operator=(const TCliSender&) = delete;

    // Opens the output device. Throws Exception with one line.
    void Open(const TDeviceEntry& device);
    // Shows a progress line for total bytes (only when standard error is a terminal).
    void ShowProgress(std::uint64_t total);

    // Both wait (handling events) while the driver holds too much, and after a message that
    // ends a SysEx wait for it to go out and then for the delay. They throw the port's
    // errors; after Ctrl-C, or once a device went away, they send nothing and answer false.
    bool SendLong(const std::uint8_t* bytes, std::uint16_t count);
    // lineBytes: how many bytes of the text or file the message stands for (1 to 3).
    bool SendShort(std::uint8_t status, std::uint8_t firstData, std::uint8_t secondData,
                   std::size_t lineBytes);

    // Waits until the driver has reported every long message sent. Throws when it stops
    // reporting for a long time. Periods a server skipped meanwhile end nothing: Missed()
    // tells them at the end.
    void Flush();
    // Draws the progress line complete and ends it, once everything has gone.
    void FinishProgress();
    void Close();

    // What has left, as far as the driver can tell: its count of bytes that have left the
    // program, kept from the close on (where the driver cannot count: the messages reported
    // done, a short message counted when it is handed over).
    [[nodiscard]] std::uint64_t BytesSent() const noexcept;
    // The periods a server skipped or ran late since the open.
    [[nodiscard]] midisvc::MissedPeriods Missed() const noexcept;
    // The driver's text once the output device has gone; empty while it is there.
    [[nodiscard]] std::string DeviceLostText() const;
    // Ctrl-C, or a device went away.
    [[nodiscard]] bool Interrupted() const noexcept;

private:
    void LongDone();
    void WaitForRoom(std::size_t count);
    void WaitForShortMessages();

    TEventPump& Pump_;
    std::optional<int> DelayMs_;
    std::optional<int> Rate_;
    // A driver that reports nothing sent for this long has stopped; a slow rate takes longer.
    int StallMs_;
    std::unique_ptr<TMidiOutput> Port_;
    std::unique_ptr<TSendProgress> Progress_;
    std::deque<std::uint16_t> InFlight_;
    std::uint64_t InFlightBytes_ = 0;
    std::uint64_t Done_ = 0;
    std::uint64_t Dropped_ = 0;           // bytes the driver gave up on
    midisvc::MissedPeriods MissedAtOpen_; // what a server had skipped before the send
    std::optional<std::uint64_t> LeftAtClose_;
    std::string LostAtClose_;
    bool ShortSinceLong_ = false;
};
