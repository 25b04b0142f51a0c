// Throughput of the hex byte text on a 1 MB dump: bytes per second are dump bytes (the
// MIDI data), not characters of text.
#include "HexText.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <random>

namespace {

constexpr std::size_t DumpSize = 1 << 20;

// Random data bytes framed as System Exclusive messages of a few hundred bytes each, so the
// lines break both at F7 and after 84 bytes, as a real bulk dump does.
const std::vector<std::uint8_t>& Dump()
{
    static const std::vector<std::uint8_t> dump = [] {
        std::vector<std::uint8_t> bytes;
        bytes.reserve(DumpSize);
        std::mt19937 random(1234);
        while (bytes.size() < DumpSize) {
            bytes.push_back(0xF0);
            const std::size_t length = 100 + random() % 400;
            for (std::size_t i = 0; i < length && bytes.size() + 1 < DumpSize; ++i)
                bytes.push_back(static_cast<std::uint8_t>(random() & 0x7F));
            bytes.push_back(0xF7);
        }
        bytes.resize(DumpSize);
        return bytes;
    }();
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

} // namespace

BENCHMARK(BM_BytesToHexLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BytesToHexLinesIntoText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HexLineToBytesFixed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HexLineToBytesGrowable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HexLineToBytesQString)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
