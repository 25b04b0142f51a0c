#pragma once

#include "DeviceNews.h"
#include "PortLookup.h"

#include <QElapsedTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class TMidiInput;
class TMyMidiEvent;
class TOutputFile;
class TSmfRecorder;

// What receive and query capture from one input port: every event, as dump lines on standard
// output (the incoming pane's form) or as raw bytes in a file. The port's events are taken on
// the Qt event loop as they arrive, so its buffers keep circulating.
class TCliCapture
{
public:
    // outputFile empty: dump lines on standard output; "-": raw bytes on standard output; a
    // name ending .mid or .midi: a MIDI file of what arrived, with the arrival times.
    // The file is opened here, before any device, so a bad name fails before anything is sent.
    TCliCapture(const std::string& outputFile, std::optional<int> messageLimit);
    ~TCliCapture();
    TCliCapture(const TCliCapture&) = delete;
    TCliCapture& operator=(const TCliCapture&) = delete;

    // Opens and starts the input device. Throws Exception with one line.
    void Open(const TDeviceEntry& device);
    // Stops and closes the input; what was taken stays captured.
    void Close();
    // Writes out what was captured: the file takes its place. Without anything captured the
    // file is not written (an existing file stays as it was).
    void Finish();
    // The periods a server skipped or ran late since the open.
    [[nodiscard]] midisvc::MissedPeriods Missed() const noexcept;

    // Raw bytes go to sink instead of the output, with the event's time stamp.
    using TRawSink = std::function<void(const std::uint8_t*, std::size_t, std::uint32_t)>;
    void SetRawSink(TRawSink sink) { Sink_ = std::move(sink); }

    [[nodiscard]] bool AnythingArrived() const noexcept { return Events_ > 0; }
    // Milliseconds since the last event arrived; meaningful once something arrived.
    [[nodiscard]] std::int64_t MsSinceLastEvent() const noexcept { return LastEvent_.elapsed(); }
    // Every SysEx message that --count asked for has ended (F7).
    [[nodiscard]] bool LimitReached() const noexcept;
    [[nodiscard]] std::uint64_t BytesReceived() const noexcept { return Bytes_; }
    // An error while writing ended the capture; rethrown by Finish.
    [[nodiscard]] bool Failed() const noexcept { return !Error_.empty(); }
    [[nodiscard]] const std::string& ErrorText() const noexcept { return Error_; }
    // Bytes the driver could not keep while the buffers were all waiting (should stay 0).
    [[nodiscard]] bool QueueOverflowed() const noexcept { return Overflowed_; }
    // A SysEx message came cut short (a status byte or the driver ended it): its rest is lost.
    [[nodiscard]] bool SysExCutShort() const noexcept { return CutShort_; }

private:
    void Drain();
    void Take(const TMyMidiEvent& event);
    void Arrived(std::size_t bytes) noexcept;
    void WriteRaw(const std::uint8_t* bytes, std::size_t count, std::uint32_t timestamp);

    std::unique_ptr<TOutputFile> Output_;
    std::unique_ptr<TSmfRecorder> Midi_;
    TRawSink Sink_;
    bool DumpLines_;
    std::optional<int> Limit_;
    std::unique_ptr<TMidiInput> Port_;
    std::uint64_t Events_ = 0;
    std::uint64_t Bytes_ = 0;
    int MessagesEnded_ = 0;
    QElapsedTimer LastEvent_;
    std::string Error_;
    bool Overflowed_ = false;
    bool CutShort_ = false;
    midisvc::MissedPeriods MissedAtOpen_; // what a server had skipped before the capture
};
