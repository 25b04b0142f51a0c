#pragma once

#include "Checksum.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// A run of MIDI bytes seen as its messages: each System Exclusive message with its maker, what
// it is where the format is public, its checksum and its problems; the bytes between messages
// as runs of their own.

enum class TMessageKind : std::uint8_t
{
    Unknown, // a System Exclusive message whose format is not known here
    Other,   // bytes outside any System Exclusive message
    IdentityRequest,
    IdentityReply,
    GmOn,
    GmOff,
    Gm2On,
    MasterVolume,
    MasterBalance,
    MtcFullFrame,
    SampleDumpHeader,
    DataSet,
    DataRequest,
    BulkDump,
};

enum class TChecksumState : std::uint8_t
{
    None,
    Ok,
    Bad,
};

// Problems of one message, as bits.
enum TMessageProblem : std::uint8_t
{
    ProblemNoEnd = 1 << 0,             // the message stops before an F7
    ProblemDataAbove7F = 1 << 1,       // a byte 80 to F6 (not F0) among the data
    ProblemInterleavedStatus = 1 << 2, // a real-time byte (F8 to FF) inside the message
    ProblemOffGrid = 1 << 3,           // pane text off its grid: Send refuses it
};

struct TScannedMessage
{
    std::size_t Offset = 0;
    std::size_t Length = 0;
    // Absolute position of the checksum byte; meaningful when Checksum is not None.
    std::size_t ChecksumOffset = 0;
    TMessageKind Kind = TMessageKind::Unknown;
    TChecksumState Checksum = TChecksumState::None;
    std::uint8_t Expected = 0;
    std::uint8_t Problems = 0;
    // The manufacturer ID bytes as they stand after F0: 1, or 3 for 00 xx yy; 0 when the
    // message holds none.
    std::uint8_t MakerLength = 0;
    std::array<std::uint8_t, 3> Maker{};

    [[nodiscard]] bool IsSysEx() const noexcept { return Kind != TMessageKind::Other; }
};

// Cuts the bytes into messages. A message begins at F0 and ends at its F7; an F0 before the
// F7 ends it without one (no-end) and begins the next. Bytes 80 to F6 and real-time bytes
// inside a message stay in it and are flagged, so one bad byte does not cut a dump in two.
[[nodiscard]] std::vector<TScannedMessage> ScanBytes(std::span<const std::uint8_t> bytes);

// Message text for people.
// "41", "00 20 33", "7E"; empty when the message holds no ID.
[[nodiscard]] std::string ManufacturerText(const TScannedMessage& message);
// The maker's name for an ID of 1 or 3 bytes; "unknown" when the list does not hold it.
[[nodiscard]] const char* MakerName(std::span<const std::uint8_t> id) noexcept;
[[nodiscard]] const char* MakerName(const TScannedMessage& message) noexcept;
// "identity-reply", "data-set", ...; nullptr for Unknown.
[[nodiscard]] const char* KindName(TMessageKind kind) noexcept;
// "ok", "bad", "none".
[[nodiscard]] const char* ChecksumName(TChecksumState state) noexcept;
// "no-end", "data-above-7F", "interleaved-status", "off-grid", in that order.
[[nodiscard]] std::vector<const char*> ProblemNames(std::uint8_t problems);
// What the message says, decoded where the format is public ("Roland, family 0219, model
// 0300, version 01 00 00 00"); empty when there is nothing to add to the kind.
[[nodiscard]] std::string DescribeMessage(std::span<const std::uint8_t> bytes,
                                          const TScannedMessage& message);

// "29 bytes, 2 System Exclusive messages, 1 bad checksum, 0 with problems": the figures of a
// scan, each noun in the number its figure takes.
[[nodiscard]] std::string ScanSummary(std::size_t byteCount,
                                      const std::vector<TScannedMessage>& messages);

// Writes the expected checksum into every message of the list judged bad and answers how many
// bytes it changed. Nothing else changes.
std::size_t FixChecksums(std::span<std::uint8_t> bytes,
                         const std::vector<TScannedMessage>& messages);

// One line per message for a terminal, and the JSON object of a message.
[[nodiscard]] std::string MessageLine(std::span<const std::uint8_t> bytes, std::size_t index,
                                      const TScannedMessage& message);
[[nodiscard]] std::string MessageJson(std::size_t index, const TScannedMessage& message);
