#pragma once

#include "PaneLines.h"
#include "WireCheck.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Where a Send stands once its lines are handed over: the device still sending them, done
// (every byte has left), or gone before that, with how much is known to have left.
struct TSendState
{
    enum class TKind
    {
        Done,
        Sending,
        Lost,
    };
    TKind Kind = TKind::Done;
    std::string Reason;      // Lost: the driver's own words, or empty
    std::uint64_t Left = 0;  // Lost: bytes of this Send known to have left
    std::uint64_t Total = 0; // Lost: bytes of this Send handed to the device
    // Lost while the port is still open: whoever closes lost devices (the device menu) has
    // not heard yet, and the outcome waits a moment for the close to come first.
    bool StillOpen = false;
    // Done: what may have gone wrong on the way although every byte left (a server that
    // skipped periods of ours), one sentence for the user; empty when nothing did.
    std::string Note;
};

// What a port tells of the device it sends to, from the moment a Send began.
struct TSendMark
{
    std::uint64_t Session = 0; // which opening of the device
    std::uint64_t Queued = 0;  // bytes queued on it before
    std::uint64_t Left = 0;    // of those, bytes known to have left
    std::uint64_t Missed = 0;  // periods of ours a server had skipped while sending before
};

// What Send needs of an output port. The adapter over TMidiOutput is TMidiOutputSendPort.
class TSendPort
{
public:
    virtual ~TSendPort() = default;

    [[nodiscard]] virtual bool IsClosed() const = 0;
    virtual void SendShort(std::uint8_t status, std::uint8_t firstData,
                           std::uint8_t secondData) = 0;
    // The port copies the bytes before it returns; the caller may reuse its buffer at once.
    virtual void SendLong(const std::uint8_t* bytes, std::uint16_t count) = 0;

    // A port that cannot tell how far its device has got reports every Send done at once.
    [[nodiscard]] virtual TSendMark Mark() const { return {}; }
    [[nodiscard]] virtual TSendState State(const TSendMark& since) const
    {
        (void)since;
        return {};
    }
};

// The most bytes one long message can carry (its length is 16-bit).
inline constexpr std::size_t MaxLongMessageBytes = 65535;

// What handing the lines over came to.
struct TQueuedLines
{
    bool Queued = false;             // every line was handed over (or held no byte)
    bool SentAny = false;            // at least one message was handed over
    std::vector<int> WithoutMessage; // numbers (from 1) of lines that hold bytes but no message
    std::vector<int> WithLoss;       // numbers of lines sent with bytes no receiver gets
    TLeftOut LeftOut;                // those bytes, by why
};

// The first line of the pane that its grid would read as other bytes than it shows, as
// GridFaultText words it; empty when every line reads as it shows.
[[nodiscard]] QString FirstGridFault(const TPaneLines& pane);

// Hands every line of the pane, in order, to the port as one message each. When a line leaves
// its grid nothing at all is sent and the status line names the place. The lines are read as
// the framer that puts them on the wire reads them, one after the other: a line that is one
// short message (its status byte and the data bytes it takes) goes as a short message; any
// other line of which a receiver gets something (a message, a piece of a SysEx, the end of
// one) goes as one long message of exactly its bytes; a line of which no receiver gets
// anything sends nothing and is listed. Bytes of the lines sent that no receiver gets (an
// undefined status byte, an F7 that ends nothing, data bytes with no status, a message whose
// data bytes never come) are counted with their line. On the first failure the status line
// shows its text alone (the lines after it are not sent); on the closed port it says so.
// Success is left to the caller: the bytes have not left yet.
[[nodiscard]] TQueuedLines QueueLines(const TPaneLines& pane, TSendPort& port, TStatusLine& status);

// The success text of a Send whose lines all went over, naming the lines that held no
// message and those that lost bytes on the wire; it ends in " succesfully." when anything was
// sent or nothing was left out.
[[nodiscard]] QString SentText(const TQueuedLines& queued);

// QueueLines, then the success text at once: for a caller that waits for the device itself.
void SendLines(const TPaneLines& pane, TSendPort& port, TStatusLine& status);

// Follows one Send (or several in a row) until its bytes have left, then reports on the
// status line: the success text, or the device's loss with how much is known to have left.
class TSendWatch
{
public:
    // Starts following what QueueLines just handed to the port (since mark).
    void Begin(const TSendMark& mark, const TQueuedLines& queued);
    [[nodiscard]] bool Active() const noexcept { return active_; }
    [[nodiscard]] const TSendMark& Since() const noexcept { return mark_; }
    // The last Send followed to its end left whole (not lost, not stopped).
    [[nodiscard]] bool LeftWhole() const noexcept { return leftWhole_; }
    // Asks the port; true once the outcome is on the status line.
    bool Poll(const TSendPort& port, TStatusLine& status);

private:
    bool active_ = false;
    bool leftWhole_ = false;
    std::optional<std::chrono::steady_clock::time_point> lostOpenSince_;
    TSendMark mark_;
    TQueuedLines queued_;
};
