// trevlo-cli hex of a 64 MB format-1 MIDI file (four tracks, the SysEx of a bulk dump spread
// over them between notes) beside trevlo-cli hex of a .syx holding the same SysEx, in the same
// run: wall time from spawn to exit, MiB/s of the file read, and the peak RSS of the process
// (what reading a file of any size costs). Medians of several rounds, taking turns; the two
// outputs are compared line for line.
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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace bench;

constexpr int Rounds = 5;
constexpr std::size_t Size = std::size_t(64) << 20;

void PutVarLength(std::string& out, std::size_t value)
{
    char bytes[5];
    int n = 0;
    do {
        bytes[n++] = char(value & 0x7F);
        value >>= 7;
    } while (value != 0);
    while (n > 1)
        out += char(bytes[--n] | 0x80);
    out += bytes[0];
}

void PutBe32(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((value >> shift) & 0xFF);
}

// The same SysEx twice: as a .syx, and as a format-1 file whose tracks take the messages in
// turn, each after a note, at times that keep the order of the .syx.
void MakeFiles(const std::string& syxPath, const std::string& midPath)
{
    constexpr int Tracks = 4;
    std::mt19937 random(64);
    std::string syx;
    std::vector<std::string> tracks(Tracks);
    std::size_t midSize = 14 + Tracks * 8;
    for (std::size_t k = 0; midSize < Size; ++k) {
        const std::size_t length = 2 + random() % 30000;
        std::string message(1, char(0xF0));
        for (std::size_t i = 2; i < length; ++i)
            message += char(random() & 0x7F);
        message += char(0xF7);
        syx += message;
        std::string& track = tracks[k % Tracks];
        const std::size_t before = track.size();
        track += char(k < Tracks ? k : Tracks); // delta: one tick per message
        track += "\x90\x3C\x40";
        track += char(0);
        track += char(0xF0);
        PutVarLength(track, message.size() - 1);
        track.append(message, 1);
        midSize += track.size() - before;
    }
    std::string mid("MThd\0\0\0\6\0\1\0", 11);
    mid += char(Tracks);
    mid += "\x01\xE0";
    for (std::string& track : tracks) {
        track += std::string("\0\xFF\x2F\0", 4);
        mid += "MTrk";
        PutBe32(mid, std::uint32_t(track.size()));
        mid += track;
    }
    std::ofstream(syxPath, std::ios::binary).write(syx.data(), std::streamsize(syx.size()));
    std::ofstream(midPath, std::ios::binary).write(mid.data(), std::streamsize(mid.size()));
}

double FileMiB(const std::string& path)
{
    struct stat info
    {};
    return stat(path.c_str(), &info) == 0 ? info.st_size / 1048576.0 : -1;
}

void Print(const char* name, const TSide& side, double mib)
{
    const double seconds = Median(side.Seconds);
    std::printf("%-28s %8.1f %8.3f %10.1f %12.1f\n", name, mib, seconds, mib / seconds,
                Median(side.Peak));
}

} // namespace

int main()
{
    char folder[] = "/tmp/bench_smf.XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("bench_smf: mkdtemp");
        return 1;
    }
    const std::string dir = folder;
    const std::string syx = dir + "/dump.syx", mid = dir + "/dump.mid";
    const std::string syxText = dir + "/syx.txt", midText = dir + "/mid.txt";
    // Made and compared in children: a child's peak RSS starts from its parent's peak.
    if (!InChild([&] {
            MakeFiles(syx, mid);
            return true;
        }))
        return 1;

    TSide fromSyx, fromMid;
    for (int round = 0; round < Rounds; ++round) {
        fromSyx.Add(Run({TREVLO_CLI_PATH, "hex", syx}, syxText));
        fromMid.Add(Run({TREVLO_CLI_PATH, "hex", mid}, midText));
    }
    const bool same = InChild([&] { return Read(syxText) == Read(midText); });

    std::printf("medians of %d rounds              %8s %8s %10s %12s\n", Rounds, "MiB", "s",
                "MiB/s", "peak RSS MiB");
    Print("trevlo-cli hex dump.syx", fromSyx, FileMiB(syx));
    Print("trevlo-cli hex dump.mid", fromMid, FileMiB(mid));
    std::printf("the .mid takes %.2fx the time of the .syx%s\n",
                Median(fromMid.Seconds) / Median(fromSyx.Seconds),
                same ? "" : "  THE LINES DIFFER");
    const std::string remove = "rm -rf '" + dir + "'";
    (void)std::system(remove.c_str());
    return same ? 0 : 1;
}
