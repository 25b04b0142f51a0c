// Throughput of the dump scanner on a 16 MB dump of 64,000 messages: Roland data sets and Yamaha
// bulk dumps with checksums to judge, a few bad. Prints figures; passes or fails on nothing.
#include "DumpScan.h"
#include "HexText.h"
#include "PaneScan.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

namespace {

constexpr std::size_t Messages = 64000;
constexpr std::size_t MessageBytes = 262; // 64,000 x 262 = 16.0 MiB

// Even messages are data sets, odd ones bulk dumps, each exactly MessageBytes long. The fixed seed
// gives the same dump on every run, so figures can be compared.
std::vector<std::uint8_t> MakeDump()
{
    std::vector<std::uint8_t> dump;
    dump.reserve(Messages * MessageBytes);
    std::mt19937 random(16);
    for (std::size_t i = 0; i < Messages; ++i) {
        const std::size_t start = dump.size();
        if (i % 2 == 0) {
            // F0 41 10 00 00 64 12 addr(4) data sum F7
            dump.insert(dump.end(), {0xF0, 0x41, 0x10, 0x00, 0x00, 0x64, 0x12});
            // The checksum covers address and data only, so its start is noted after the 7 header
            // bytes. Random bytes then fill up to 260, which makes 253 summed bytes; the checksum
            // and F7 bring the message to 262.
            const std::size_t first = dump.size();
            while (dump.size() < start + MessageBytes - 2)
                dump.push_back(static_cast<std::uint8_t>(random() & 0x7F));
            dump.push_back(AddressDataChecksum(std::span(dump).subspan(first)));
        } else {
            // F0 43 00 7E count(2) data sum F7
            constexpr std::size_t count = MessageBytes - 8;
            // The count goes out as two 7-bit bytes: 254 becomes 1 and 126, as 1 x 128 + 126 =
            // 254. Six header bytes and 254 data bytes make 260, again leaving room for the sum
            // and F7.
            dump.insert(dump.end(), {0xF0, 0x43, 0x00, 0x7E, static_cast<std::uint8_t>(count >> 7),
                                     static_cast<std::uint8_t>(count & 0x7F)});
            while (dump.size() < start + MessageBytes - 2)
                dump.push_back(static_cast<std::uint8_t>(random() & 0x7F));
            // Starting at offset 4 takes the two count bytes into the sum along with the data.
            dump.push_back(ByteCountChecksum(std::span(dump).subspan(start + 4)));
        }
        // This must come before the F7 is added, while the last byte is still the checksum.
        // Flipping bit 0 keeps it a valid 7-bit data byte. It hits 64 messages, all of them data
        // sets because multiples of 1000 are even.
        if (i % 1000 == 0)
            dump.back() ^= 1; // a bad checksum now and then
        dump.push_back(0xF7);
    }
    return dump;
}

// Takes the shortest of the rounds, the one least disturbed by other load on the machine. The
// start value of 1e9 s is there only to be beaten by the first round.
template <typename F> double BestSeconds(int rounds, F&& f)
{
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
        best = std::min(best, took.count());
    }
    return best;
}

// A pane held in memory, with nothing to paint, so the update calls are empty and the timing
// covers the reading and scanning alone.
class TLines final : public TPaneLines
{
public:
    QStringList Lines;
    [[nodiscard]] int LineCount() const override { return static_cast<int>(Lines.size()); }
    [[nodiscard]] QString Line(int index) const override { return Lines.at(index); }
    void AppendLine(const std::string& line) override
    {
        Lines.append(QString::fromStdString(line));
    }
    void BeginUpdate() override {}
    void EndUpdate(bool) noexcept override {}
};

} // namespace

int main()
{
    const std::vector<std::uint8_t> dump = MakeDump();
    const double mb = static_cast<double>(dump.size()) / 1e6;

    std::size_t found = 0;
    std::size_t bad = 0;
    // Counting the bad checksums is inside the timed part as well; found and bad keep the values
    // of the last round.
    const double scan = BestSeconds(5, [&] {
        const auto messages = ScanBytes(dump);
        found = messages.size();
        bad = static_cast<std::size_t>(
            std::count_if(messages.begin(), messages.end(),
                          [](const auto& m) { return m.Checksum == TChecksumState::Bad; }));
    });
    std::printf("inspect bytes: %.1f MB, %zu messages (%zu bad checksums) in %.1f ms: %.0f MB/s "
                "(goal >= 200)\n",
                mb, found, bad, scan * 1e3, mb / scan);

    // The fix writes into its buffer, so it works on a copy, and dump keeps its bad checksums for
    // the pane below. The messages are scanned beforehand, outside the timing.
    std::vector<std::uint8_t> copy = dump;
    const auto messages = ScanBytes(copy);
    const double fix = BestSeconds(5, [&] { (void)FixChecksums(copy, messages); });
    std::printf("fix checksums: %.1f ms\n", fix * 1e3);

    // What the window's list does on each settled edit: read the pane's lines, parse, scan.
    TLines pane;
    // Filling the pane is not timed.
    BytesToHexLines(dump, [&](const std::string& line) { pane.AppendLine(line); });
    std::size_t paneMessages = 0;
    const double text = BestSeconds(3, [&] { paneMessages = PaneScan(pane).Messages.size(); });
    // The rate counts dump bytes, not characters of text, so it compares directly with the byte
    // scan above.
    std::printf("inspect pane text: %lld lines, %zu messages in %.1f ms: %.0f MB/s of dump\n",
                static_cast<long long>(pane.Lines.size()), paneMessages, text * 1e3, mb / text);
    return 0;
}
