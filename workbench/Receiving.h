#pragma once

#include "PaneLines.h"

#include <cstdint>
#include <memory>
#include <string>

class TMyMidiEvent;
class TReceivedBytes;

// What showing received data needs of the input port. The adapter over TMidiInput is
// TMidiInputReceivePort.
class TReceivePort
{
public:
    virtual ~TReceivePort() = default;

    [[nodiscard]] virtual std::uint16_t PendingCount() const = 0;
    // The oldest queued event, owned by the caller, or nullptr when none is queued.
    [[nodiscard]] virtual std::unique_ptr<TMyMidiEvent> TakeEvent() = 0;
};

// What the recovery from a dump that cannot be shown needs of the window around it.
class TReceiveHost
{
public:
    virtual ~TReceiveHost() = default;

    virtual void SetHourGlass(bool on) = 0;
    // Detach: the port no longer calls DrainInput when events arrive; they stay queued.
    virtual void Detach() = 0;
    // Attach: DrainInput of this window is the port's handler again.
    virtual void Attach() = 0;
    // Handles the pending window messages and returns; may pause briefly when there are none.
    virtual void ProcessMessages() = 0;
    // The wrapping 32-bit millisecond clock.
    [[nodiscard]] virtual std::uint32_t MsNow() = 0;
};

// Lines the incoming pane takes before it is full: 2,000,000, over 100 MB of dump in the
// lines a capture makes (every event of the driver starts a line, so they average well below
// 84 bytes), so a 64 MB capture is shown whole. Past it nothing more is appended, and the
// status line says how many received bytes were not shown until Clear In makes room again.
inline constexpr int IncomingPaneLineLimit = 2000000;

// Shows what arrives on the input port in the incoming pane.
class TReceiver
{
public:
    TReceiver(TPaneLines& pane, TStatusLine& status, TReceivePort& port, TReceiveHost& host);

    // Takes every queued event and shows it: a short message as one short-message line, a long
    // one through ShowReceivedDump. Stops after SliceMs when events are still queued, so the
    // window stays responsive under a dump that arrives faster than it is shown; answers true
    // then, and the caller calls again from the event loop.
    [[nodiscard]] bool DrainInput();

    // Appends one long message as dump lines inside an update bracket and reports its size.
    // When that fails, waits under the hourglass until the input has been quiet for QuietMs,
    // throwing away what arrives meanwhile, then reports the failure. Never throws.
    void ShowReceivedDump(const std::uint8_t* data, std::uint16_t count) noexcept;

    // Received bytes not shown since the pane became full; 0 while it has room.
    [[nodiscard]] std::uint64_t NotShownBytes() const noexcept { return notShown_; }

    // Where the pane keeps received bytes rather than text (the window's incoming pane): long
    // events hand their blocks to it and short messages go in as bytes. The pane's lines are
    // then its lines; without it everything goes through the pane's text.
    TReceivedBytes* Bytes = nullptr;

    int LineLimit = IncomingPaneLineLimit;
    std::uint32_t SliceMs = 20;
    // Lines a slice appends at most: the pane shows them in one edit at the slice's end, and
    // a slice that gathered everything a fast dump queued would stall the window for as long
    // as that edit takes.
    int SliceLines = 2000;
    std::uint32_t QuietMs = 1000;

private:
    // False, with the error's text, when the dump could not be shown.
    [[nodiscard]] bool TryShowDump(const std::uint8_t* data, std::uint16_t count,
                                   QString& error) noexcept;
    // The long event's own block into Bytes; false, with the error's text, when it failed.
    [[nodiscard]] bool TryKeepDump(TMyMidiEvent& event, QString& error) noexcept;
    void ReportShown(std::uint16_t count);
    void StartEvent();
    void AddLine(const std::string& line);
    void ReportFull();
    void Recover(const QString& errorText) noexcept;

    TPaneLines& pane_;
    TStatusLine& status_;
    TReceivePort& port_;
    TReceiveHost& host_;
    std::uint64_t notShown_ = 0;
    int sliceLines_ = 0;
    // The text of the dump being shown, kept to save an allocation per event.
    std::string text_;
};
