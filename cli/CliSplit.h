#pragma once

struct TCliOptions;
class TEventPump;

// receive --split DIR: each dump that arrives to a .syx file of its own, one line per file on
// standard output as it is written. Answers the exit status.
[[nodiscard]] int RunSplit(const TCliOptions& options, TEventPump& pump);
