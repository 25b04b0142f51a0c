/*
 * Keeps program-wide counts of server periods missed or run late, and passes news of misses and of
 * lost devices to two listeners. The counters are atomics that can be added to without a lock,
 * while one mutex guards the listeners and the figures last announced. A caller takes a snapshot
 * with MissedPeriodsSoFar, later gets the growth from MissedPeriodsSince and has a text function
 * word it. AnnounceMissedPeriods does the same against its own last figures and hands the line to
 * its listener.
 */
#include "DeviceNews.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string_view>

namespace midisvc {

namespace {

// Held while a listener runs, so once a setter has returned, the old listener is no longer running
// and its context may go. The mutex is not recursive: a listener must not call a setter,
// TellDeviceLost or AnnounceMissedPeriods.
std::mutex deviceLostMutex;
DeviceLostListener deviceLostListener = nullptr;
void* deviceLostContext = nullptr;
DeviceLostListener missedListener = nullptr;
void* missedContext = nullptr;

} // namespace

void TellDeviceLost(const char* text) noexcept
{
    std::lock_guard lock(deviceLostMutex);
    if (deviceLostListener)
        deviceLostListener(deviceLostContext, text);
}

void SetDeviceLostListener(DeviceLostListener listener, void* context) noexcept
{
    std::lock_guard lock(deviceLostMutex);
    deviceLostListener = listener;
    deviceLostContext = context;
}

void SetMissedPeriodsListener(DeviceLostListener listener, void* context) noexcept
{
    std::lock_guard lock(deviceLostMutex);
    missedListener = listener;
    missedContext = context;
}

namespace {
std::atomic<std::uint64_t> missedReceiving{0};
std::atomic<std::uint64_t> missedSending{0};
std::atomic<std::uint64_t> serverLate{0};
std::atomic<bool> missedNotRealtime{false};
std::atomic<const char*> missedServer{"MIDI"};
// What the last announcement covered.
std::uint64_t announcedReceiving = 0;
std::uint64_t announcedSending = 0;
} // namespace

void CountMissedPeriods(const char* server, std::uint64_t whileReceiving,
                        std::uint64_t whileSending, bool serverRealtime) noexcept
{
    missedServer.store(server, std::memory_order_relaxed);
    if (!serverRealtime)
        missedNotRealtime.store(true, std::memory_order_relaxed);
    // Relaxed order will do for plain tallies; a reader may see one figure grown before the other.
    missedReceiving.fetch_add(whileReceiving, std::memory_order_relaxed);
    missedSending.fetch_add(whileSending, std::memory_order_relaxed);
}

void CountLatePeriods(const char* server, std::uint64_t periods, bool serverRealtime) noexcept
{
    missedServer.store(server, std::memory_order_relaxed);
    if (!serverRealtime)
        missedNotRealtime.store(true, std::memory_order_relaxed);
    serverLate.fetch_add(periods, std::memory_order_relaxed);
}

MissedPeriods MissedPeriodsSoFar() noexcept
{
    return {missedReceiving.load(std::memory_order_relaxed),
            missedSending.load(std::memory_order_relaxed),
            !missedNotRealtime.load(std::memory_order_relaxed),
            missedServer.load(std::memory_order_relaxed),
            serverLate.load(std::memory_order_relaxed)};
}

MissedPeriods MissedPeriodsSince(const MissedPeriods& before) noexcept
{
    MissedPeriods now = MissedPeriodsSoFar();
    // Capped because the figures are unsigned: 3 now against 5 before gives 3 - min(3, 5) = 0, not
    // a huge number. realtime and server are no differences; they stay as read now.
    now.receiving -= std::min(now.receiving, before.receiving);
    now.sending -= std::min(now.sending, before.sending);
    now.late -= std::min(now.late, before.late);
    return now;
}

std::string MissedPeriodsText(const MissedPeriods& missed, bool whileSending)
{
    const std::uint64_t periods = whileSending ? missed.sending : missed.receiving;
    const std::string_view server = missed.server;
    std::string text =
        std::to_string(periods) + (periods == 1 ? " period of the " : " periods of the ");
    text += server;
    text += periods == 1 ? " server was missed while " : " server were missed while ";
    text += whileSending ? "sending" : "receiving";
    text += ": data may be lost.";
    if (!missed.realtime)
        text += " The server does not run in real time, so a busy machine can make it skip us.";
    return text;
}

std::string LatePeriodsText(const MissedPeriods& missed, bool whileSending)
{
    const std::string_view server = missed.server;
    std::string text = "The ";
    text += server;
    text += " server ran late ";
    text += missed.late == 1 ? "once" : std::to_string(missed.late) + " times";
    text += whileSending ? " while sending" : " while receiving";
    text += ", held up by another program: that program's data may be incomplete; ours went ";
    text += whileSending ? "out" : "in";
    text += " whole.";
    return text;
}

void AnnounceMissedPeriods() noexcept
{
    try {
        std::lock_guard lock(deviceLostMutex);
        const MissedPeriods now = MissedPeriodsSoFar();
        MissedPeriods news = now;
        // With 7 counted and 4 announced, the news is 3. The lock spans the reading and the
        // storing, so two threads cannot announce the same periods twice.
        news.receiving = now.receiving - announcedReceiving;
        news.sending = now.sending - announcedSending;
        // Stored before the text is made and even when no listener is set: one that is set later
        // hears only of newer periods.
        announcedReceiving = now.receiving;
        announcedSending = now.sending;
        // Late periods alone end here too, as news.late is not looked at.
        if (news.receiving == 0 && news.sending == 0)
            return;
        // One line: when both were busy, the send is what the user did last.
        const std::string text = MissedPeriodsText(news, news.sending > 0);
        if (missedListener)
            missedListener(missedContext, text.c_str());
    } catch (...) {
        // Out of memory for one line of text: the figures stay counted for the callers.
    }
}

} // namespace midisvc
