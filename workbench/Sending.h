#pragma once

#include "PaneLines.h"

#include <cstdint>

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
};

// The most bytes one long message can carry (its length is 16-bit).
inline constexpr std::size_t MaxLongMessageBytes = 65535;

// Sends every line of the pane, in order, as one message each: one to three bytes as a short
// message (missing data bytes 0), four or more as one long message, a line without a byte
// not at all. Reports on the status line: the closed port, the first failure's text alone
// (the lines after it are not sent), or success.
void SendLines(const TPaneLines& pane, TSendPort& port, TStatusLine& status);
