#include "SendProgress.h"

#include "Terminal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

std::string FormatProgressLine(std::uint64_t done, std::uint64_t total, std::int64_t elapsedMs)
{
    if (total == 0) // a FIFO or standard input: no total to measure against
        return "Sent " + std::to_string(done) + " bytes";
    const unsigned percent =
        static_cast<unsigned>(std::min<std::uint64_t>(done * 100 / total, 100));
    std::string line = "Sent " + std::to_string(done) + " of " + std::to_string(total) +
                       " bytes (" + std::to_string(percent) + "%)";
    if (elapsedMs <= 0 || done == 0)
        return line;
    const double bytesPerSecond = static_cast<double>(done) * 1000.0 / elapsedMs;
    char rate[32];
    if (bytesPerSecond >= 1e6)
        std::snprintf(rate, sizeof rate, "%.1f MB/s", bytesPerSecond / 1e6);
    else
        std::snprintf(rate, sizeof rate, "%.1f KB/s", bytesPerSecond / 1e3);
    line += ", ";
    line += rate;
    const auto leftS = static_cast<std::uint64_t>(
        std::llround(static_cast<double>(total - done) / bytesPerSecond));
    char left[48];
    std::snprintf(left, sizeof left, ", %llu:%02llu left",
                  static_cast<unsigned long long>(leftS / 60),
                  static_cast<unsigned long long>(leftS % 60));
    line += left;
    return line;
}

TSendProgress::TSendProgress(std::uint64_t total) : Total_(total), Enabled_(StderrIsTerminal())
{
    Clock_.start();
}

TSendProgress::~TSendProgress()
{
    // An interrupted or failed send still leaves the cursor on a fresh line for its message.
    if (Drawn_ && !Finished_)
        std::fputc('\n', stderr);
}

void TSendProgress::Update(std::uint64_t done)
{
    Done_ = done;
    if (!Enabled_)
        return;
    const std::int64_t now = Clock_.elapsed();
    if (now - LastDrawMs_ < 100)
        return;
    LastDrawMs_ = now;
    Draw();
}

void TSendProgress::Finish()
{
    if (!Enabled_ || Finished_)
        return;
    Draw();
    std::fputc('\n', stderr);
    Finished_ = true;
}

void TSendProgress::Draw()
{
    const std::string line = FormatProgressLine(Done_, Total_, Clock_.elapsed());
    // \r and "erase to end of line": a shorter line leaves no tail of the previous one.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    Drawn_ = true;
}
