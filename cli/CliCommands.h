#pragma once

#include "CliOptions.h"

class TConsoleInterrupt;

// Runs one parsed command and answers its exit status: 0 success, 1 error (its one line
// already on standard error). Errors are thrown as Exception by the parts and caught here.
[[nodiscard]] int RunCliCommand(const TCliOptions& options, const TConsoleInterrupt* interrupt);

// Writes "trevlo-cli: " + text as one line on standard error.
void ReportCliError(const std::string& text);
