#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

struct TCliOptions;
class TEventPump;

// One Universal Identity Reply (F0 7E dev 06 02 maker family member version F7).
struct TIdentityReply
{
    std::uint8_t DeviceId = 0;
    std::string MakerId; // "41", "00 20 33"
    std::string Maker;   // the maker's name, "unknown" when the list does not hold it
    std::uint16_t Family = 0;
    std::uint16_t Member = 0;
    std::uint8_t Version[4] = {};
};

// The reply the bytes of one SysEx message hold; none when they are no Identity Reply.
[[nodiscard]] std::optional<TIdentityReply> ParseIdentityReply(std::span<const std::uint8_t> bytes);

// identify: sends the Universal Identity Request and lists who answered. Answers the exit
// status: 0 when at least one device answered.
[[nodiscard]] int RunIdentify(const TCliOptions& options, TEventPump& pump);
