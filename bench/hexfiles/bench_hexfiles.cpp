// trevlo-cli hex and unhex of a 64 MB .syx file, each beside xxd -p and xxd -r -p on the same
// file in the same run: wall time from spawn to exit, MiB/s of raw bytes, and the peak RSS of
// the process (what a script on a small machine meets). Medians of several rounds, the
// programs taking turns; the results are compared byte for byte.
#include "../common/ProcessRuns.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace bench;

constexpr int Rounds = 5;
constexpr std::size_t Size = std::size_t(64) << 20;

// SysEx messages of a few bytes to 30,000, as a bulk dump holds them.
std::string SysExDump()
{
    std::mt19937 random(64);
    std::string bytes;
    bytes.reserve(Size);
    while (bytes.size() < Size) {
        const std::size_t length = std::min<std::size_t>(2 + random() % 30000, Size - bytes.size());
        bytes += char(0xF0);
        for (std::size_t i = 2; i < length; ++i)
            bytes += char(random() & 0x7F);
        if (length >= 2)
            bytes += char(0xF7);
    }
    return bytes;
}

void Print(const char* name, const TSide& side)
{
    const double seconds = Median(side.Seconds);
    std::printf("%-32s %8.3f %10.1f %12.1f\n", name, seconds, Size / 1048576.0 / seconds,
                Median(side.Peak));
}

} // namespace

int main()
{
    char folder[] = "/tmp/bench_hexfiles.XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("bench_hexfiles: mkdtemp");
        return 1;
    }
    const std::string dir = folder;
    const std::string syx = dir + "/dump.syx", text = dir + "/dump.txt",
                      xxdText = dir + "/dump.xxd";
    const std::string back = dir + "/back.syx", xxdBack = dir + "/back.xxd.syx";
    // The file is made, and the results compared, in children of their own: a child's peak RSS
    // starts from its parent's peak, which must stay that of a small program.
    if (!InChild([&] {
            const std::string dump = SysExDump();
            std::ofstream(syx, std::ios::binary).write(dump.data(), std::streamsize(dump.size()));
            return true;
        }))
        return 1;

    TSide hex, xxdHex, unhex, xxdUnhex;
    for (int round = 0; round < Rounds; ++round) {
        hex.Add(Run({TREVLO_CLI_PATH, "hex", syx}, text));
        xxdHex.Add(Run({"xxd", "-p", syx}, xxdText));
        // Both read trevlo-cli's text: xxd -r -p takes any white space between the pairs.
        unhex.Add(Run({TREVLO_CLI_PATH, "unhex", text, "-o", back}));
        xxdUnhex.Add(Run({"xxd", "-r", "-p", text}, xxdBack));
    }
    const bool same = InChild([&] {
        const std::string dump = Read(syx);
        return Read(back) == dump && Read(xxdBack) == dump;
    });

    std::printf("64 MiB .syx, medians of %d rounds  %8s %10s %12s\n", Rounds, "s", "MiB/s",
                "peak RSS MiB");
    Print("trevlo-cli hex", hex);
    Print("xxd -p", xxdHex);
    Print("trevlo-cli unhex -o", unhex);
    Print("xxd -r -p", xxdUnhex);
    std::printf("hex %.2fx xxd's speed, unhex %.2fx xxd's speed%s\n",
                Median(xxdHex.Seconds) / Median(hex.Seconds),
                Median(xxdUnhex.Seconds) / Median(unhex.Seconds),
                same ? "" : "  THE BYTES BACK DIFFER");
    const std::string remove = "rm -rf '" + dir + "'";
    (void)std::system(remove.c_str());
    return same ? 0 : 1;
}
