#pragma once

#include <QElapsedTimer>

#include <cstdint>
#include <string>

// The progress line of a long send: "Sent 524288 of 1048576 bytes (50%), 2.4 MB/s, 0:01 left".
[[nodiscard]] std::string FormatProgressLine(std::uint64_t done, std::uint64_t total,
                                             std::int64_t elapsedMs);

// Redraws the progress line on standard error, at most ten times a second, and only when
// standard error is a terminal: a log or a pipe gets nothing.
class TSendProgress
{
public:
    explicit TSendProgress(std::uint64_t total);
    ~TSendProgress();
    TSendProgress(const TSendProgress&) = delete;
    TSendProgress& operator=(const TSendProgress&) = delete;

    void Update(std::uint64_t done);
    // Draws the last state and ends the line, so that what follows starts on a line of its own.
    void Finish();

private:
    void Draw();

    std::uint64_t Total_;
    std::uint64_t Done_ = 0;
    bool Enabled_;
    bool Drawn_ = false;
    bool Finished_ = false;
    QElapsedTimer Clock_;
    std::int64_t LastDrawMs_ = -1000;
};
