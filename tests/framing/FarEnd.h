#pragma once

// How the far end of a row differs from its input, judged without the framer: MIDI's reading
// rules for running status and real-time bytes, and the closest alignment of the two.
#include "FramingTable.h"
#include "MidiStatus.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace framing {

// A stream as a receiver reads it, in two parts that keep their own order: the real-time
// bytes, which may stand anywhere (a transport may pass one before or inside the message it
// interrupts), and the rest, with each running status written out (marked as implied: it
// is no byte of the input).
struct Reading
{
    Bytes realTime;
    Bytes rest;
    std::vector<bool> implied;
};

inline Reading Read(const Bytes& stream)
{
    Reading r;
    std::uint8_t running = 0;
    int data = 0;
    for (const std::uint8_t b : stream) {
        if (b >= 0xF8) {
            r.realTime.push_back(b);
            continue;
        }
        if (b >= 0x80) {
            running = b < 0xF0 ? b : 0;
            data = 0;
        } else if (running != 0 && data == midisvc::DataBytesAfter(running)) {
            r.rest.push_back(running);
            r.implied.push_back(true);
            data = 0;
        }
        if (b < 0x80)
            ++data;
        r.rest.push_back(b);
        r.implied.push_back(false);
    }
    return r;
}

// How the far end differs from the input: bytes of the input it lacks, and bytes it has
// beyond it (with how many of those are F7s), from the closest alignment of the two.
struct Difference
{
    std::uint64_t lacks = 0;
    std::uint64_t beyond = 0;
    std::uint64_t beyondF7 = 0;
};

inline void Align(const Bytes& in, const std::vector<bool>& implied, const Bytes& far,
                  Difference& d)
{
    // Matching a byte of the input scores 2, an implied status 1: the alignment keeps as much
    // of the input as it can.
    const std::size_t n = in.size();
    const std::size_t m = far.size();
    std::vector<std::vector<int>> score(n + 1, std::vector<int>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;) {
            int best = std::max(score[i + 1][j], score[i][j + 1]);
            if (in[i] == far[j])
                best = std::max(best, score[i + 1][j + 1] + (implied[i] ? 1 : 2));
            score[i][j] = best;
        }
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && in[i] == far[j] &&
            score[i][j] == score[i + 1][j + 1] + (implied[i] ? 1 : 2)) {
            ++i;
            ++j;
        } else if (i < n && (j == m || score[i][j] == score[i + 1][j])) {
            d.lacks += implied[i] ? 0 : 1;
            ++i;
        } else {
            ++d.beyond;
            d.beyondF7 += far[j] == 0xF7 ? 1 : 0;
            ++j;
        }
    }
}

inline Difference Compare(const Bytes& input, const Bytes& farEnd)
{
    const Reading in = Read(input);
    const Reading far = Read(farEnd);
    Difference d;
    Align(in.rest, in.implied, far.rest, d);
    Align(in.realTime, std::vector<bool>(in.realTime.size(), false), far.realTime, d);
    return d;
}

} // namespace framing
