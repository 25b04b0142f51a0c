#pragma once

#include "CliOptions.h"

// trevlo-cli inspect FILE [--json]: the messages of a .syx file, one line (or one JSON
// object) each. A bad checksum is a finding: the answer is 0 whenever the file was read.
[[nodiscard]] int RunDumpScan(const TCliOptions& options);

// trevlo-cli fix-checksums IN -o OUT: the file with every bad checksum corrected and nothing
// else changed; says how many it corrected.
[[nodiscard]] int RunFixChecksums(const TCliOptions& options);
