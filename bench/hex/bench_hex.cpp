// Throughput of the hex byte text: bytes per second are dump bytes (the MIDI data), not
// characters of text, for our conversions and for their anchors in the same run: memcpy of
// the dump (the speed of memory) and xxd -p / xxd -r -p on a file of the same dump.
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true for medians.
#include "HexText.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr std::size_t DumpSize = 1 << 20;
// xxd is a process of its own: a larger file keeps its start-up out of the figure.
constexpr std::size_t XxdDumpSize = 16 << 20;

// Random data bytes framed as System Exclusive messages of a few hundred bytes each, so the
// lines break both at F7 and after 84 bytes, as a real bulk dump does.
std::vector<std::uint8_t> MakeDump(std::size_t size)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(size);
    std::mt19937 random(1234);
    while (bytes.size() < size) {
        bytes.push_back(0xF0);
        const std::size_t length = 100 + random() % 400;
        for (std::size_t i = 0; i < length && bytes.size() + 1 < size; ++i)
            bytes.push_back(static_cast<std::uint8_t>(random() & 0x7F));
        bytes.push_back(0xF7);
    }
    bytes.resize(size);
    return bytes;
}

const std::vector<std::uint8_t>& Dump()
{
    static const std::vector<std::uint8_t> dump = MakeDump(DumpSize);
    return dump;
}

const std::vector<std::string>& DumpLines()
{
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> out;
        BytesToHexLines(Dump(), [&out](const std::string& line) { out.push_back(line); });
        return out;
    }();
    return lines;
}

const std::string& DumpText()
{
    static const std::string text = [] {
        std::string out;
        BytesToHexText(Dump(), out);
        return out;
    }();
    return text;
}

void BM_Memcpy(benchmark::State& state)
{
    const auto& dump = Dump();
    std::vector<std::uint8_t> copy(dump.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), dump.data(), dump.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * dump.size()));
}

// The formatter writing straight into memory, as the pane and trevlo-cli hex use it.
void BM_FormatText(benchmark::State& state)
{
    const auto& dump = Dump();
    std::vector<char> text(THexLineFormatter::Capacity(dump.size()) + 1);
    for (auto _ : state) {
        THexLineFormatter formatter;
        std::size_t chars = formatter.Format(dump, text.data());
        chars += formatter.Finish(text.data() + chars);
        benchmark::DoNotOptimize(chars);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * dump.size()));
}

// The parser over the whole text, as trevlo-cli unhex uses it.
void BM_ParseText(benchmark::State& state)
{
    const auto& text = DumpText();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size());
    for (auto _ : state) {
        bytes.clear();
        THexTextParser parser;
        parser.Parse(text, bytes);
        parser.Finish(bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
    if (bytes != Dump())
        state.SkipWithError("the parse does not give back the dump");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Dump().size()));
}

void BM_BytesToHexLines(benchmark::State& state)
{
    const auto& dump = Dump();
    for (auto _ : state) {
        std::size_t chars = 0;
        BytesToHexLines(dump, [&chars](const std::string& line) { chars += line.size(); });
        benchmark::DoNotOptimize(chars);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * dump.size()));
}

// What a pane does with each line: collect it as text.
void BM_BytesToHexLinesIntoText(benchmark::State& state)
{
    const auto& dump = Dump();
    for (auto _ : state) {
        QString text;
        text.reserve(static_cast<qsizetype>(dump.size() * 3 + dump.size() / 40));
        BytesToHexLines(dump, [&text](const std::string& line) {
            text += QLatin1StringView(line.data(), static_cast<qsizetype>(line.size()));
            text += QLatin1Char('\n');
        });
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * dump.size()));
}

void BM_HexLineToBytesFixed(benchmark::State& state)
{
    const auto& lines = DumpLines();
    TLineBuffer buffer{};
    for (auto _ : state) {
        std::size_t total = 0;
        for (const std::string& line : lines)
            total += HexLineToBytes(std::string_view(line), buffer);
        benchmark::DoNotOptimize(total);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Dump().size()));
}

void BM_HexLineToBytesGrowable(benchmark::State& state)
{
    const auto& lines = DumpLines();
    std::vector<std::uint8_t> buffer;
    for (auto _ : state) {
        std::size_t total = 0;
        for (const std::string& line : lines)
            total += HexLineToBytes(std::string_view(line), buffer);
        benchmark::DoNotOptimize(total);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Dump().size()));
}

// Lines as the outgoing pane holds them (UTF-16 text).
void BM_HexLineToBytesQString(benchmark::State& state)
{
    std::vector<QString> lines;
    for (const std::string& line : DumpLines())
        lines.push_back(QString::fromStdString(line));
    std::vector<std::uint8_t> buffer;
    for (auto _ : state) {
        std::size_t total = 0;
        for (const QString& line : lines)
            total += HexLineToBytes(QStringView(line), buffer);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Dump().size()));
}

// The grid check that Send makes of every line of the pane before it sends any.
void BM_GridFaultQString(benchmark::State& state)
{
    std::vector<QString> lines;
    for (const std::string& line : DumpLines())
        lines.push_back(QString::fromStdString(line));
    for (auto _ : state) {
        std::size_t faults = 0;
        for (const QString& line : lines)
            faults += FindGridFault(QStringView(line)).has_value() ? 1 : 0;
        benchmark::DoNotOptimize(faults);
        if (faults != 0)
            state.SkipWithError("a dump line is off its grid");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Dump().size()));
}

// The same check over the whole text, beside the parse, as trevlo-cli unhex makes it.
void BM_GridWatchText(benchmark::State& state)
{
    const auto& text = DumpText();
    for (auto _ : state) {
        THexGridWatch watch;
        watch.Take(text);
        watch.Finish();
        benchmark::DoNotOptimize(watch.OffGridLines());
        if (watch.OffGridLines() != 0)
            state.SkipWithError("a dump line is off its grid");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Dump().size()));
}

// Files for xxd: the raw dump and its text, written once per run.
struct TXxdFiles
{
    std::string Raw;
    std::string Text;
};

const TXxdFiles& XxdFiles()
{
    static const TXxdFiles files = [] {
        TXxdFiles f;
        const char* tmp = std::getenv("TMPDIR");
        const std::string dir = tmp && *tmp ? tmp : "/tmp";
        f.Raw = dir + "/bench_hex_" + std::to_string(getpid()) + ".syx";
        f.Text = dir + "/bench_hex_" + std::to_string(getpid()) + ".txt";
        const std::vector<std::uint8_t> raw = MakeDump(XxdDumpSize);
        std::string text;
        BytesToHexText(raw, text);
        std::FILE* out = std::fopen(f.Raw.c_str(), "wb");
        std::FILE* outText = std::fopen(f.Text.c_str(), "wb");
        if (!out || !outText || std::fwrite(raw.data(), 1, raw.size(), out) != raw.size() ||
            std::fwrite(text.data(), 1, text.size(), outText) != text.size()) {
            std::fprintf(stderr, "bench_hex: cannot write %s\n", dir.c_str());
            std::exit(1);
        }
        std::fclose(out);
        std::fclose(outText);
        std::atexit([] {
            std::remove(XxdFiles().Raw.c_str());
            std::remove(XxdFiles().Text.c_str());
        });
        return f;
    }();
    return files;
}

// Runs xxd with its output to /dev/null; false when it could not run.
bool RunXxd(const std::vector<std::string>& args)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, "xxd", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return failed == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

void RunXxdBench(benchmark::State& state, const std::vector<std::string>& args)
{
    for (auto _ : state)
        if (!RunXxd(args)) {
            state.SkipWithError("xxd did not run (is it installed?)");
            return;
        }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * XxdDumpSize));
}

void BM_XxdPlain(benchmark::State& state)
{
    RunXxdBench(state, {"xxd", "-p", XxdFiles().Raw});
}

void BM_XxdReversePlain(benchmark::State& state)
{
    RunXxdBench(state, {"xxd", "-r", "-p", XxdFiles().Text});
}

} // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FormatText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XxdPlain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_XxdReversePlain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BytesToHexLines)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BytesToHexLinesIntoText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HexLineToBytesFixed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HexLineToBytesGrowable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HexLineToBytesQString)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GridFaultQString)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GridWatchText)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
