#pragma once

#include <cstdint>
#include <string>

// News of the devices that reaches the program from outside any call it makes: a device
// that went away, and periods of a server that skipped us. The window and the command line
// listen here and word the figures for the user.
namespace midisvc {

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
// A device tells its listener that it is gone, with the transport's text.
void TellDeviceLost(const char* text) noexcept;

// A server that runs in periods (JACK) skips the period of a client that is late: the events
// it had for us then, or those we gave it in a period that ended too late, may be gone. We
// cannot prevent that, only tell it. The transport counts such periods here, split by what
// was busy at the time; lock-free, so the real-time thread itself may call it.
// server names it for the texts ("JACK") and must live as long as the program.
void CountMissedPeriods(const char* server, std::uint64_t whileReceiving,
                        std::uint64_t whileSending, bool serverRealtime) noexcept;
// The server as a whole ran late while we sent or received (another of its clients did not
// finish its period), and we were called for every period it ran: nothing of ours was lost.
void CountLatePeriods(const char* server, std::uint64_t periods, bool serverRealtime) noexcept;
// Once the burst is over (a few hundred ms without more misses) the transport has the user
// told. Not on a real-time thread: it takes a lock.
void AnnounceMissedPeriods() noexcept;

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

} // namespace midisvc
