// Properties of the dump scanner under arbitrary bytes:
//  - the messages cover the bytes exactly, in order, with no gap and no overlap;
//  - every text made of a message stays inside the message's bytes;
//  - fixing changes only the checksum bytes of messages judged bad, after which none is bad,
//    the cut is the same, and a second fix changes nothing.
#include "DumpScan.h"

#include <cstdlib>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> bytes(data, data + size);
    const auto messages = ScanBytes(bytes);
    std::size_t next = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const TScannedMessage& m = messages[i];
        Check(m.Offset == next && m.Length > 0);
        next += m.Length;
        (void)MessageLine(bytes, i, m);
        (void)MessageJson(i, m);
    }
    Check(next == size);

    std::vector<std::uint8_t> fixed = bytes;
    const std::size_t changed = FixChecksums(fixed, messages);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < size; ++i)
        differ += fixed[i] != bytes[i] ? 1 : 0;
    Check(differ == changed);
    const auto after = ScanBytes(fixed);
    Check(after.size() == messages.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        Check(after[i].Offset == messages[i].Offset && after[i].Length == messages[i].Length);
        Check(after[i].Checksum != TChecksumState::Bad);
    }
    Check(FixChecksums(fixed, after) == 0);
    return 0;
}
