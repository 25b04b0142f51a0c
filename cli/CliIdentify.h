#pragma once

struct TCliOptions;
class TEventPump;

// identify: sends the Universal Identity Request and lists who answered. Answers the exit
// status: 0 when at least one device answered.
[[nodiscard]] int RunIdentify(const TCliOptions& options, TEventPump& pump);
