/*
 * Turns raw MIDI bytes into one event per call, by a loop that stops at the first event or when
 * the bytes run out. Next works on a copy of the stream state inside the returned Step, and only
 * Take makes that copy current, so an untaken step leaves no trace. Open SysEx, running status and
 * a half-collected message live in that state, which lets a message span several calls.
 */
#include "MidiFramer.h"

#include "MidiStatus.h"

namespace midisvc {

MidiFramer::Step MidiFramer::Next(const std::uint8_t* bytes, std::size_t count) const noexcept
{
    Step step;
    auto& st = step.state_;
    st = state_;
    MidiEvent& ev = step.event;
    std::size_t pos = 0;
    const auto dropPending = [&] {
        st.dropped += static_cast<std::uint64_t>(st.have);
        st.have = 0;
    };
    // A piece of SysEx from pos: data bytes up to the piece size, and the F7 if it fits.
    const auto piece = [&](bool first) {
        std::size_t end = pos + 1;
        while (end < count && end - pos < maxPiece_ && bytes[end] < 0x80)
            ++end;
        bool last = bytes[pos] == 0xF7;
        // An F7 beyond the limit stays for the next step: with a limit of 4, F0 01 02 03 F7 first
        // gives F0 01 02 03 with last false, and the SysEx stays open.
        if (!last && end < count && end - pos < maxPiece_ && bytes[end] == 0xF7) {
            ++end;
            last = true;
        }
        ev.kind = MidiEvent::Kind::Sysex;
        ev.bytes = bytes + pos;
        ev.count = end - pos;
        ev.first = first;
        ev.last = last;
        st.inSysex = !last;
        pos = end;
    };
    while (pos < count && ev.kind == MidiEvent::Kind::None) {
        const std::uint8_t b = bytes[pos];
        if (b >= 0xF8) {
            ++pos;
            if (b == 0xF9 || b == 0xFD) {
                ++st.dropped; // undefined: nothing to pass on, and it ends nothing
                continue;
            }
            ev.kind = MidiEvent::Kind::Short;
            ev.message[0] = b;
            ev.count = 1;
            continue;
        }
        if (st.inSysex) {
            if (b < 0x80 || b == 0xF7) {
                piece(false);
                continue;
            }
            // Any other status byte ends the SysEx unfinished; the byte itself is the next
            // step's.
            st.inSysex = false;
            // The status byte is not consumed, so used can be 0 here. The step must still be
            // taken: that closes the SysEx, and the next call reads the same byte as a fresh
            // status.
            ev.kind = MidiEvent::Kind::Cut;
            continue;
        }
        if (b == 0xF0) {
            dropPending();
            st.running = 0;
            piece(true);
            continue;
        }
        if (b == 0xF7) {
            ++pos;
            ++st.dropped; // no SysEx to end
            continue;
        }
        if (b >= 0x80) {
            ++pos;
            dropPending();
            st.running = b < 0xF0 ? b : 0;
            if (b == 0xF4 || b == 0xF5) {
                ++st.dropped;
                continue;
            }
            st.need = DataBytesAfter(b);
            if (st.need == 0) {
                ev.kind = MidiEvent::Kind::Short;
                ev.message[0] = b;
                ev.count = 1;
                continue;
            }
            st.pending[0] = b;
            st.have = 1;
            continue;
        }
        ++pos;
        if (st.have == 0) {
            if (st.running == 0) {
                ++st.dropped; // a data byte that belongs to no message
                continue;
            }
            // After 90 3C 40, the bytes 3E 40 come out as 90 3E 40.
            st.pending[0] = st.running;
            st.need = DataBytesAfter(st.running);
            st.have = 1;
        }
        st.pending[st.have++] = b;
        if (st.have == st.need + 1) {
            ev.kind = MidiEvent::Kind::Short;
            for (int i = 0; i < st.have; ++i)
                ev.message[i] = st.pending[i];
            ev.count = static_cast<std::size_t>(st.have);
            st.have = 0;
        }
    }
    step.used = pos;
    return step;
}

void MidiFramer::Lose() noexcept
{
    state_.inSysex = false;
    // A status byte may be among the lost bytes, so data bytes after the gap are dropped until a
    // new one arrives.
    state_.running = 0;
    state_.have = 0;
}

void MidiFramer::Reset() noexcept
{
    Lose();
}

} // namespace midisvc
