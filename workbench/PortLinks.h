/*
 * Adapts a MIDI output to the send interface: Mark notes the session and its byte counts, and
 * State later measures progress and loss against that mark.
 */
#pragma once

#include "Sending.h"

class TMidiOutput;

// Send over a TMidiOutput. No port counts as a closed one.
class TMidiOutputSendPort final : public TSendPort
{
public:
    explicit TMidiOutputSendPort(TMidiOutput* port) noexcept : port_(port) {}

    [[nodiscard]] bool IsClosed() const override;
    void SendShort(std::uint8_t status, std::uint8_t firstData, std::uint8_t secondData) override;
    void SendLong(const std::uint8_t* bytes, std::uint16_t count) override;
    [[nodiscard]] TSendMark Mark() const override;
    [[nodiscard]] TSendState State(const TSendMark& since) const override;

private:
    // Not owned; may be null, so the methods check it first.
    TMidiOutput* port_;
};
