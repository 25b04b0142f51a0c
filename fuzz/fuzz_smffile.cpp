// Properties of the MIDI file reader under arbitrary bytes (seeded with "MThd" so most inputs
// get past the header):
//  - it answers with messages or one ESmfError, never reads outside the input, and ends;
//  - every message it gives begins with F0 and is not empty;
//  - times never go back within a file of one track;
//  - what it gives, written as a file of our own, reads back as the same messages.
#include "SmfFile.h"

#include <cstdlib>
#include <cstring>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::uint8_t> file(data, data + size);
    if (!StartsAsSmf(file.data(), file.size()))
        file.insert(file.begin(), {'M', 'T', 'h', 'd'});
    std::vector<std::vector<std::uint8_t>> messages;
    std::vector<std::uint8_t> joined;
    TSmfWriter writer;
    try {
        TSmfMemoryInput input(file.data(), file.size());
        TSmfReader reader(input, "fuzz.mid");
        std::vector<std::uint8_t> message;
        std::uint64_t last = 0;
        while (reader.Next(message)) {
            Check(!message.empty() && message.front() == 0xF0);
            if (reader.Format() == 0 && reader.TrackCount() == 1)
                Check(reader.Tick() >= last);
            last = reader.Tick();
            messages.push_back(message);
            writer.Add(message.data(), message.size(), messages.size());
        }
    } catch (const ESmfError&) {
        return 0;
    }
    const std::vector<std::uint8_t> ours = writer.Finish();
    TSmfMemoryInput input(ours.data(), ours.size());
    TSmfReader again(input, "ours.mid");
    std::vector<std::uint8_t> message;
    std::size_t i = 0;
    // A message cut short (no F7) followed by another is read back cut in the same place.
    while (again.Next(message)) {
        Check(i < messages.size() && message == messages[i]);
        ++i;
    }
    Check(i == messages.size());
    return 0;
}
