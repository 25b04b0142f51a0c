/*
 * Cuts a byte buffer into System Exclusive messages and the runs between them, then turns the
 * result into text, JSON or corrected bytes. ScanBytes finds the boundaries and hands each F0
 * message to Judge, which fills in maker, checksum and kind. The entries lie end to end, so their
 * lengths add up to the size of the buffer. They hold offsets and no data: DescribeMessage,
 * MessageLine and FixChecksums must be given the same bytes that were scanned. There is no shared
 * state, and the kind set by Judge vouches for the lengths DescribeMessage relies on.
 */
#include "DumpScan.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr std::uint8_t SysExStart = 0xF0;
constexpr std::uint8_t SysExEnd = 0xF7;
// 7E and 7F stand where a manufacturer ID would, and mark the universal messages that
// UniversalKind reads.
constexpr std::uint8_t NonRealTime = 0x7E;
constexpr std::uint8_t RealTime = 0x7F;

std::string Hex(std::uint8_t b)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    // The braces build a string of two characters, high digit first: 4F gives '4' and 'F'.
    return {digits[b >> 4], digits[b & 0x0F]};
}

std::string HexRun(std::span<const std::uint8_t> bytes)
{
    std::string text;
    for (const std::uint8_t b : bytes) {
        if (!text.empty())
            text += ' ';
        text += Hex(b);
    }
    return text;
}

// Joins two 7-bit halves: 00 and 40 give 64 * 128 = 8192. Both bytes must be below 80, or their
// bits would overlap.
unsigned Value14(std::uint8_t lsb, std::uint8_t msb)
{
    return lsb | (unsigned{msb} << 7);
}

// Low byte first, and b must hold three bytes: 13 31 01 gives 19 + 49 * 128 + 16384 = 22675.
unsigned Value21(std::span<const std::uint8_t> b)
{
    return b[0] | (unsigned{b[1]} << 7) | (unsigned{b[2]} << 14);
}

// Expects what Judge passes: a message with no problems, closed by F7, whose second byte is 7E or
// 7F. The first branch takes 7E, so what comes after it can count on 7F. Lengths are compared with
// the F0 and F7 included, and they are what lets DescribeMessage index the message without checks
// of its own.
TMessageKind UniversalKind(std::span<const std::uint8_t> m)
{
    // F0, ID, device, two sub-IDs and F7 make six bytes, the shortest form recognised here.
    if (m.size() < 6)
        return TMessageKind::Unknown;
    const std::uint8_t sub1 = m[3];
    const std::uint8_t sub2 = m[4];
    if (m[1] == NonRealTime) {
        if (sub1 == 0x06 && sub2 == 0x01 && m.size() == 6)
            return TMessageKind::IdentityRequest;
        if (sub1 == 0x06 && sub2 == 0x02) {
            // Maker (1 or 3 bytes), family 2, model 2, version 4; some devices add bytes.
            const std::size_t maker = m[5] == 0x00 ? 3 : 1;
            // Five bytes up to the second sub-ID, the maker, eight bytes of family, model and
            // version, then F7: at least 15 bytes with a short maker ID, 17 with a long one.
            if (m.size() >= 5 + maker + 8 + 1)
                return TMessageKind::IdentityReply;
            return TMessageKind::Unknown;
        }
        if (sub1 == 0x09 && m.size() == 6) {
            if (sub2 == 0x01)
                return TMessageKind::GmOn;
            if (sub2 == 0x02)
                return TMessageKind::GmOff;
            if (sub2 == 0x03)
                return TMessageKind::Gm2On;
        }
        // sub2 is not tested because in this message the byte is already the low half of the
        // sample number; the first sub-ID and the exact length decide.
        if (sub1 == 0x01 && m.size() == 21)
            return TMessageKind::SampleDumpHeader;
        return TMessageKind::Unknown;
    }
    if (sub1 == 0x04 && m.size() == 8) {
        if (sub2 == 0x01)
            return TMessageKind::MasterVolume;
        if (sub2 == 0x02)
            return TMessageKind::MasterBalance;
    }
    if (sub1 == 0x01 && sub2 == 0x01 && m.size() == 10)
        return TMessageKind::MtcFullFrame;
    return TMessageKind::Unknown;
}

// Needs Offset, Length and Problems set beforehand. The maker is filled in even for a damaged
// message, while checksum and kind are worked out only for one without problems.
void Judge(std::span<const std::uint8_t> bytes, TScannedMessage& message)
{
    const auto m = bytes.subspan(message.Offset, message.Length);
    if (m.size() >= 2) {
        const std::uint8_t first = m[1];
        // One OR tests both bytes for the high bit. In F0 00 20 F7 the F7 fails the test, so the
        // ID is taken as the single byte 00; in F0 F7 no ID is found and MakerLength stays 0.
        if (first == 0x00 && m.size() >= 4 && !((m[2] | m[3]) & 0x80)) {
            message.MakerLength = 3;
            message.Maker = {m[1], m[2], m[3]};
        } else if (first < 0x80) {
            message.MakerLength = 1;
            message.Maker[0] = first;
        }
    }
    // A damaged message keeps Unknown and None, so FixChecksums never writes into it.
    if (message.Problems != 0 || m.size() < 2 || m.back() != SysExEnd)
        return;
    if (const auto place = FindChecksumInClean(m)) {
        // The place found is relative to the message; adding Offset makes it a position in the
        // whole buffer, which FixChecksums indexes directly.
        message.ChecksumOffset = message.Offset + place->Offset;
        message.Expected = place->Expected;
        message.Checksum =
            m[place->Offset] == place->Expected ? TChecksumState::Ok : TChecksumState::Bad;
        // The scheme tells a bulk dump apart; in the other case the command byte does, 12 for a
        // data set and anything else for a data request.
        if (place->Scheme == TChecksumScheme::ByteCount)
            message.Kind = TMessageKind::BulkDump;
        else
            message.Kind =
                m[place->CommandOffset] == 0x12 ? TMessageKind::DataSet : TMessageKind::DataRequest;
        return;
    }
    if (message.MakerLength == 1 && (m[1] == NonRealTime || m[1] == RealTime))
        message.Kind = UniversalKind(m);
}

} // namespace

std::vector<TScannedMessage> ScanBytes(std::span<const std::uint8_t> bytes)
{
    std::vector<TScannedMessage> messages;
    const std::uint8_t* const data = bytes.data();
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    // Each pass moves i forward by at least one byte, so the loop ends; empty input gives an empty
    // list.
    while (i < size) {
        // Bytes up to the next F0 form one run, including an F7 that closes nothing.
        if (data[i] != SysExStart) {
            const void* next = std::memchr(data + i, SysExStart, size - i);
            const std::size_t end =
                next ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - data)
                     : size;
            TScannedMessage other;
            other.Offset = i;
            other.Length = end - i;
            other.Kind = TMessageKind::Other;
            messages.push_back(other);
            i = end;
            continue;
        }
        TScannedMessage message;
        message.Offset = i;
        // Assumed unended until an F7 clears the bit, so running out of bytes or meeting another
        // F0 needs no handling of its own.
        std::uint8_t problems = ProblemNoEnd;
        std::size_t j = i + 1;
        for (; j < size; ++j) {
            // Data bytes eight at a time: a dump is almost all 7-bit bytes.
            while (j + 8 <= size) {
                std::uint64_t word;
                // memcpy because data + j may not be aligned. The mask is the same in each byte,
                // so byte order does not matter.
                std::memcpy(&word, data + j, sizeof word);
                if (word & 0x8080808080808080u)
                    break;
                j += 8;
            }
            if (j >= size)
                break;
            const std::uint8_t b = data[j];
            if (!(b & 0x80))
                continue;
            if (b == SysExEnd) {
                problems &= ~ProblemNoEnd;
                ++j;
                break;
            }
            // Leaves j on the F0, so that the next pass starts there: F0 41 F0 43 F7 gives an
            // unended message of length 2, then a complete one of length 3.
            if (b == SysExStart)
                break;
            problems |= b >= 0xF8 ? ProblemInterleavedStatus : ProblemDataAbove7F;
        }
        message.Length = j - i;
        message.Problems = problems;
        Judge(bytes, message);
        messages.push_back(message);
        i = j;
    }
    return messages;
}

std::string ManufacturerText(const TScannedMessage& message)
{
    return HexRun(std::span(message.Maker.data(), message.MakerLength));
}

// Passes just the MakerLength bytes in use, so a one-byte ID is not looked up with the unused
// zeros behind it.
const char* MakerName(const TScannedMessage& message) noexcept
{
    return MakerName(std::span(message.Maker.data(), message.MakerLength));
}

const char* KindName(TMessageKind kind) noexcept
{
    switch (kind) {
    case TMessageKind::Unknown:
        // MessageLine leaves the kind out on nullptr and MessageJson writes null; other callers
        // must test for it too.
        return nullptr;
    case TMessageKind::Other:
        return "other";
    case TMessageKind::IdentityRequest:
        return "identity-request";
    case TMessageKind::IdentityReply:
        return "identity-reply";
    case TMessageKind::GmOn:
        return "gm-on";
    case TMessageKind::GmOff:
        return "gm-off";
    case TMessageKind::Gm2On:
        return "gm2-on";
    case TMessageKind::MasterVolume:
        return "master-volume";
    case TMessageKind::MasterBalance:
        return "master-balance";
    case TMessageKind::MtcFullFrame:
        return "mtc-full-frame";
    case TMessageKind::SampleDumpHeader:
        return "sample-dump-header";
    case TMessageKind::DataSet:
        return "data-set";
    case TMessageKind::DataRequest:
        return "data-request";
    case TMessageKind::BulkDump:
        return "bulk-dump";
    }
    return nullptr;
}

const char* ChecksumName(TChecksumState state) noexcept
{
    switch (state) {
    case TChecksumState::Ok:
        return "ok";
    case TChecksumState::Bad:
        return "bad";
    case TChecksumState::None:
        break;
    }
    return "none";
}

std::vector<const char*> ProblemNames(std::uint8_t problems)
{
    // The order of the table is the order of the output: problems of 5 gives "no-end", then
    // "interleaved-status". ScanBytes sets the first three bits but not ProblemOffGrid.
    static constexpr std::pair<std::uint8_t, const char*> names[] = {
        {ProblemNoEnd, "no-end"},
        {ProblemDataAbove7F, "data-above-7F"},
        {ProblemInterleavedStatus, "interleaved-status"},
        {ProblemOffGrid, "off-grid"},
    };
    std::vector<const char*> out;
    for (const auto& [bit, name] : names)
        if (problems & bit)
            out.push_back(name);
    return out;
}

// The switch indexes by kind without checking lengths again, so message must come from a scan of
// these bytes.
std::string DescribeMessage(std::span<const std::uint8_t> bytes, const TScannedMessage& message)
{
    // Catches an entry that reaches past the end of a shorter buffer.
    if (message.Offset + message.Length > bytes.size())
        return {};
    const auto m = bytes.subspan(message.Offset, message.Length);
    char text[160];
    switch (message.Kind) {
    case TMessageKind::IdentityReply: {
        const std::size_t makerLength = m[5] == 0x00 ? 3 : 1;
        const auto maker = m.subspan(5, makerLength);
        // Family, model and version are printed in the order they arrive, and bytes a device adds
        // after them are left out.
        const auto rest = m.subspan(5 + makerLength);
        return std::string(MakerName(maker)) + " (" + HexRun(maker) + "), family " +
               HexRun(rest.subspan(0, 2)) + ", model " + HexRun(rest.subspan(2, 2)) + ", version " +
               HexRun(rest.subspan(4, 4)) + ", device " + Hex(m[2]);
    }
    case TMessageKind::IdentityRequest:
    case TMessageKind::GmOn:
    case TMessageKind::GmOff:
    case TMessageKind::Gm2On:
        return "device " + Hex(m[2]);
    case TMessageKind::MasterVolume:
    case TMessageKind::MasterBalance: {
        const unsigned value = Value14(m[5], m[6]);
        if (message.Kind == TMessageKind::MasterVolume)
            std::snprintf(text, sizeof text, "volume %u of 16383", value);
        else
            std::snprintf(text, sizeof text, "balance %d (8192 is centre)",
                          static_cast<int>(value));
        return text + std::string(", device ") + Hex(m[2]);
    }
    case TMessageKind::MtcFullFrame: {
        static constexpr const char* rates[] = {"24", "25", "29.97 drop-frame", "30"};
        // The hour byte carries the frame rate in bits 5 and 6: 61 is hour 1 at rate 3, "30".
        // Masking with 3 keeps the index inside the table.
        std::snprintf(text, sizeof text, "%02u:%02u:%02u:%02u at %s fps", m[5] & 0x1Fu,
                      unsigned{m[6]}, unsigned{m[7]}, unsigned{m[8]}, rates[(m[5] >> 5) & 3]);
        return text;
    }
    case TMessageKind::SampleDumpHeader:
        std::snprintf(text, sizeof text, "sample %u, %u bits, period %u ns, length %u words",
                      Value14(m[4], m[5]), unsigned{m[6]}, Value21(m.subspan(7, 3)),
                      Value21(m.subspan(10, 3)));
        return text;
    case TMessageKind::DataSet:
    case TMessageKind::DataRequest: {
        // The scan does not store where the command byte lies, so it is looked up again; the model
        // ID is what stands between the device byte and the command, whatever its length.
        if (const auto place = FindChecksum(m))
            return "device " + Hex(m[2]) + ", model " +
                   HexRun(m.subspan(3, place->CommandOffset - 3));
        return {};
    }
    case TMessageKind::BulkDump:
        // The byte count comes high half first, hence the swapped arguments: 20 00 means 4096. The
        // channel is stored from 0 and shown from 1.
        std::snprintf(text, sizeof text, "channel %u, format %02X, %u data bytes",
                      (m[2] & 0x0Fu) + 1, unsigned{m[3]}, Value14(m[5], m[4]));
        return text;
    case TMessageKind::Unknown:
    case TMessageKind::Other:
        break;
    }
    return {};
}

// Runs outside messages add nothing to these counts. Judge skips the checksum of a message with
// problems, so one straight from ScanBytes is not counted as both bad and troubled.
std::string ScanSummary(std::size_t byteCount, const std::vector<TScannedMessage>& messages)
{
    std::size_t sysex = 0;
    std::size_t bad = 0;
    std::size_t troubled = 0;
    for (const TScannedMessage& m : messages) {
        sysex += m.IsSysEx() ? 1 : 0;
        bad += m.Checksum == TChecksumState::Bad ? 1 : 0;
        troubled += m.Problems != 0 ? 1 : 0;
    }
    const auto figure = [](std::size_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    return figure(byteCount, "byte", "bytes") + ", " +
           figure(sysex, "System Exclusive message", "System Exclusive messages") + ", " +
           figure(bad, "bad checksum", "bad checksums") + ", " + std::to_string(troubled) +
           " with problems";
}

// The list is left as it was and still says Bad afterwards; scan again before reporting or
// counting anew.
std::size_t FixChecksums(std::span<std::uint8_t> bytes,
                         const std::vector<TScannedMessage>& messages)
{
    std::size_t changed = 0;
    for (const TScannedMessage& message : messages) {
        if (message.Checksum != TChecksumState::Bad || message.ChecksumOffset >= bytes.size())
            continue;
        bytes[message.ChecksumOffset] = message.Expected;
        ++changed;
    }
    return changed;
}

// Parts with nothing to say are left out, so the number of fields varies from line to line.
std::string MessageLine(std::span<const std::uint8_t> bytes, std::size_t index,
                        const TScannedMessage& message)
{
    std::string line = "#";
    line += std::to_string(index);
    line += "  offset ";
    line += std::to_string(message.Offset);
    line += "  length ";
    line += std::to_string(message.Length);
    line += "  ";
    if (!message.IsSysEx())
        return line + "other (not System Exclusive)";
    if (message.MakerLength != 0)
        line += ManufacturerText(message) + " " + MakerName(message);
    else
        line += "no manufacturer";
    if (const char* kind = KindName(message.Kind))
        line += std::string("  ") + kind;
    const std::string detail = DescribeMessage(bytes, message);
    if (!detail.empty())
        line += " (" + detail + ")";
    if (message.Checksum == TChecksumState::Ok)
        line += "  checksum ok";
    else if (message.Checksum == TChecksumState::Bad)
        line += "  checksum bad, expected " + Hex(message.Expected);
    const auto problems = ProblemNames(message.Problems);
    for (std::size_t i = 0; i < problems.size(); ++i) {
        line += i == 0 ? "  problems: " : ", ";
        line += problems[i];
    }
    return line;
}

// Unlike MessageLine, writes the same keys for each entry, with null where there is no value, and
// takes no bytes because the decoded details are not included.
std::string MessageJson(std::size_t index, const TScannedMessage& message)
{
    // Escapes only the quote and the backslash, so the text passed in must hold no control
    // characters.
    const auto quoted = [](const std::string& text) {
        std::string out = "\"";
        for (const char c : text) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        return out + '"';
    };
    std::string json = "{\"index\":";
    json += std::to_string(index) + ",\"offset\":" + std::to_string(message.Offset) +
            ",\"length\":" + std::to_string(message.Length) + ",\"manufacturer\":";
    if (message.MakerLength != 0)
        json += quoted(ManufacturerText(message)) + ",\"maker\":" + quoted(MakerName(message));
    else
        json += "null,\"maker\":null";
    const char* kind = KindName(message.Kind);
    // The test must come before quoted, since a std::string cannot be built from nullptr.
    json += ",\"kind\":" + (kind ? quoted(kind) : std::string("null"));
    json += ",\"checksum\":" + quoted(ChecksumName(message.Checksum));
    // Given for a good checksum as well as a bad one, as two hex digits in a string.
    json +=
        ",\"expected\":" + (message.Checksum != TChecksumState::None ? quoted(Hex(message.Expected))
                                                                     : std::string("null"));
    json += ",\"problems\":[";
    const auto problems = ProblemNames(message.Problems);
    for (std::size_t i = 0; i < problems.size(); ++i) {
        if (i != 0)
            json += ',';
        json += quoted(problems[i]);
    }
    return json + "]}";
}
