#include "WireCheck.h"

#include <cstring>

namespace {

constexpr std::uint8_t SysexEnd = 0xF7;

bool IsRealTime(std::uint8_t byte) noexcept
{
    return byte >= 0xF8;
}

bool IsUndefined(std::uint8_t byte) noexcept
{
    return byte == 0xF4 || byte == 0xF5 || byte == 0xF9 || byte == 0xFD;
}

// How many data bytes stand at begin, up to the next byte with its top bit set. Dumps and runs
// of garbage are mostly data bytes: eight at a time keeps a 2 GB file quick.
std::size_t DataRun(const std::uint8_t* begin, const std::uint8_t* end) noexcept
{
    const std::uint8_t* at = begin;
    while (end - at >= 8) {
        std::uint64_t word;
        std::memcpy(&word, at, sizeof word);
        if ((word & 0x8080808080808080ull) != 0)
            break;
        at += 8;
    }
    while (at < end && *at < 0x80)
        ++at;
    return static_cast<std::size_t>(at - begin);
}

std::string Counted(std::uint64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

TLeftOut& TLeftOut::operator+=(const TLeftOut& other) noexcept
{
    DataBytes += other.DataBytes;
    StrayF7s += other.StrayF7s;
    Undefined += other.Undefined;
    Unfinished += other.Unfinished;
    return *this;
}

TLeftOut operator-(TLeftOut a, const TLeftOut& b) noexcept
{
    a.DataBytes -= b.DataBytes;
    a.StrayF7s -= b.StrayF7s;
    a.Undefined -= b.Undefined;
    a.Unfinished -= b.Unfinished;
    return a;
}

std::string LeftOutKinds(const TLeftOut& left)
{
    std::string kinds;
    const auto add = [&kinds](std::uint64_t n, const char* one, const char* many) {
        if (n == 0)
            return;
        if (!kinds.empty())
            kinds += ", ";
        kinds += Counted(n, one, many);
    };
    add(left.DataBytes, "data byte with no status byte before",
        "data bytes with no status byte before");
    add(left.StrayF7s, "F7 that ended no Sys Ex", "F7s that ended no Sys Ex");
    add(left.Undefined, "undefined status byte", "undefined status bytes");
    add(left.Unfinished, "byte of an unfinished message", "bytes of unfinished messages");
    return kinds;
}

void TWireCheck::Pass(const TKeep& keep, const TKeptBytes& kept) const
{
    if (keep && kept.Count > 0)
        keep(kept);
}

bool TWireCheck::DropsData(std::uint8_t byte) const noexcept
{
    midisvc::MidiFramer probe = framer_;
    probe.Take(probe.Next(&byte, 1));
    return probe.Dropped() != framer_.Dropped();
}

void TWireCheck::Feed(const std::uint8_t* bytes, std::size_t count, const TKeep& keep)
{
    std::size_t pos = 0;
    while (pos < count) {
        const std::uint8_t b = bytes[pos];
        // A data byte that no status byte gives a meaning to changes nothing in the framer,
        // and neither do the ones after it: the whole run is left out in one step.
        if (b < 0x80 && held_.empty() && !framer_.InSysex() && DropsData(b)) {
            const std::size_t run = DataRun(bytes + pos, bytes + count);
            left_.DataBytes += run;
            pos += run;
            continue;
        }
        if (held_.empty())
            if (const std::size_t used = TakeWhole(bytes + pos, count - pos, keep)) {
                pos += used;
                continue;
            }
        pos += TakeOne(bytes + pos, keep);
    }
}

// The framer's next event when it is a whole one made of exactly the bytes it took, with
// nothing dropped on the way: a SysEx piece, a real-time byte, a message. Else 0, and the
// bytes go one at a time.
std::size_t TWireCheck::TakeWhole(const std::uint8_t* bytes, std::size_t count, const TKeep& keep)
{
    const midisvc::MidiFramer::Step step = framer_.Next(bytes, count);
    const midisvc::MidiEvent& ev = step.event;
    const bool realTime = ev.kind == midisvc::MidiEvent::Kind::Short && IsRealTime(ev.message[0]);
    if (ev.kind != midisvc::MidiEvent::Kind::Sysex && ev.kind != midisvc::MidiEvent::Kind::Short)
        return 0;
    if (realTime && step.used != 1)
        return 0; // it stood inside a message that is not complete yet
    midisvc::MidiFramer after = framer_;
    after.Take(step);
    if (after.Dropped() != framer_.Dropped())
        return 0;
    const bool inSysex = framer_.InSysex();
    framer_ = after;
    ++events_;
    TKeptBytes kept{bytes, step.used};
    if (ev.kind == midisvc::MidiEvent::Kind::Sysex) {
        kept.Sysex = true;
        kept.First = ev.first;
        kept.Last = ev.last;
    } else {
        ++shortEvents_;
        kept.Sysex = realTime && inSysex;
    }
    Pass(keep, kept);
    return step.used;
}

std::size_t TWireCheck::TakeOne(const std::uint8_t* byte, const TKeep& keep)
{
    const std::uint8_t b = *byte;
    const midisvc::MidiFramer::Step step = framer_.Next(byte, 1);
    const midisvc::MidiEvent& ev = step.event;
    if (ev.kind == midisvc::MidiEvent::Kind::Cut) {
        ++cuts_;
        if (endCutSysex_)
            AddF7(keep);
        else
            framer_.Take(step);
        return 0; // the status byte that cut it is read next
    }
    const bool wasWaiting = framer_.Partial();
    const std::uint64_t droppedBefore = framer_.Dropped();
    const bool inSysex = framer_.InSysex();
    framer_.Take(step);
    const std::uint64_t dropped = framer_.Dropped() - droppedBefore;
    if (dropped > 0) {
        if (IsUndefined(b))
            ++left_.Undefined;
        else if (b == SysexEnd)
            ++left_.StrayF7s;
        else if (b < 0x80)
            ++left_.DataBytes;
        // A status byte (F9 and FD are none, F7 ends nothing here) ends the message that
        // waited for its data bytes.
        if (wasWaiting && b >= 0x80 && b != SysexEnd && !IsRealTime(b))
            ReleaseHeld(keep);
    }
    switch (ev.kind) {
    case midisvc::MidiEvent::Kind::Short:
        ++events_;
        ++shortEvents_;
        if (IsRealTime(b) && !held_.empty()) {
            held_.push_back(b); // it goes out where it stood, inside the message
        } else if (IsRealTime(b)) {
            Pass(keep, {byte, 1, inSysex});
        } else {
            held_.push_back(b);
            Pass(keep, {held_.data(), held_.size()});
            held_.clear();
        }
        break;
    case midisvc::MidiEvent::Kind::Sysex:
        ++events_;
        Pass(keep, {byte, 1, true, ev.first, ev.last});
        break;
    default:
        // The byte begins or goes on with a message that waits for its data bytes, unless it
        // was dropped itself (an F7 or an undefined byte among them).
        if (framer_.Partial() && !(dropped > 0 && (IsUndefined(b) || b == SysexEnd || b < 0x80))) {
            waits_ += held_.empty() ? 1 : 0;
            held_.push_back(b);
        }
        break;
    }
    return 1;
}

void TWireCheck::AddF7(const TKeep& keep)
{
    static constexpr std::uint8_t f7 = SysexEnd;
    framer_.Take(framer_.Next(&f7, 1));
    ++addedF7_;
    ++events_;
    Pass(keep, {&f7, 1, true, false, true});
}

// The message that waited will never be complete: its real-time bytes still go out, the
// others are left out. (The framer counts a running status it wrote out again among them.)
void TWireCheck::ReleaseHeld(const TKeep& keep)
{
    for (const std::uint8_t& b : held_) {
        if (IsRealTime(b))
            Pass(keep, {&b, 1});
        else
            ++left_.Unfinished;
    }
    held_.clear();
}

void TWireCheck::End(const TKeep& keep)
{
    if (endCutSysex_ && framer_.InSysex())
        AddF7(keep);
    ReleaseHeld(keep);
    framer_.Lose();
}
