#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The command line of trevlo-cli, parsed and checked, before any device or file is touched.

enum class TCliCommand
{
    Help,
    Version,
    List,
    Send,
    Receive,
    Query,
    Hex,
    Unhex,
    DumpScan,
    FixChecksums,
    Identify,
};

struct TCliOptions
{
    TCliCommand Command = TCliCommand::Help;
    std::string OutPort;                // --out
    std::string InPort;                 // --in
    std::optional<std::string> HexText; // --hex
    std::vector<std::string> Files;     // operands; "-" is standard input
    std::string OutputFile;             // -o; "-" is standard output; empty: none
    std::optional<int> DelayMs;         // --delay; else the stored pause of the device
    std::optional<int> RateBytesPerS;   // --rate (0: no cap); else the stored cap
    int IdleMs = 1000;                  // --idle
    std::optional<double> TimeoutS;     // --timeout
    std::optional<int> Count;           // --count
    bool Json = false;                  // --json
    bool IdleGiven = false;             // --idle was given (receive --split waits otherwise)
    std::string SplitDir;               // --split: each dump to its own file there
    int GapMs = 1000;                   // --gap: the pause that ends a dump
    bool All = false;                   // --all (identify)
};

// A command line that cannot be run as given: exit status 2, one line on standard error.
class ECliUsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Parses the arguments after the program name. Throws ECliUsageError.
[[nodiscard]] TCliOptions ParseCliOptions(const std::vector<std::string>& args);

// The text of --help.
[[nodiscard]] const char* CliUsageText() noexcept;
