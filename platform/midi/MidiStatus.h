#pragma once

#include <cstdint>

namespace midisvc {

// Data bytes that follow a status byte (0x80 to 0xFF) in a complete message: one for program
// change, channel pressure, time code quarter frame and song select, two for the other
// channel messages and song position, none for any other system message (SysEx start and
// end, tune request, real-time, and the undefined F4, F5, F9, FD).
constexpr int DataBytesAfter(std::uint8_t status) noexcept
{
    switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
        return 1;
    case 0xF0:
        return status == 0xF2 ? 2 : (status == 0xF1 || status == 0xF3) ? 1 : 0;
    default:
        return 2;
    }
}

} // namespace midisvc
