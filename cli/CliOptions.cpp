/*
 * Turns the arguments after the program name into a TCliOptions, or throws ECliUsageError at the
 * first thing wrong. Two static tables drive it: one maps each spelling of an option to a TOpt,
 * the other gives each command word its allowed and required options. ParseCliOptions looks up the
 * command, then walks the remaining arguments once, converting values on the way, and last checks
 * what needs the whole line, such as required options and operand counts. The help text is plain
 * text beside them, so a changed table or default has to be changed there too.
 */
#include "CliOptions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace {

// Stands for an option whatever its spelling, so sets of these can say what is allowed, required
// or already given. The order matters a little: required options are checked in it.
enum class TOpt
{
    Out,
    In,
    Hex,
    Output,
    Delay,
    Rate,
    Idle,
    Timeout,
    Count,
    Json,
    Split,
    Gap,
    All,
};

struct TOptInfo
{
    TOpt Id;
    const char* Name; // as the user writes it, for messages
};

// -o and --output share one id and one display name, so both spellings fill the same field and
// messages speak of -o.
const std::map<std::string, TOptInfo>& OptionTable()
{
    static const std::map<std::string, TOptInfo> table = {
        {"--out", {TOpt::Out, "--out"}},       {"--in", {TOpt::In, "--in"}},
        {"--hex", {TOpt::Hex, "--hex"}},       {"-o", {TOpt::Output, "-o"}},
        {"--output", {TOpt::Output, "-o"}},    {"--delay", {TOpt::Delay, "--delay"}},
        {"--idle", {TOpt::Idle, "--idle"}},    {"--timeout", {TOpt::Timeout, "--timeout"}},
        {"--count", {TOpt::Count, "--count"}}, {"--rate", {TOpt::Rate, "--rate"}},
        {"--json", {TOpt::Json, "--json"}},    {"--split", {TOpt::Split, "--split"}},
        {"--gap", {TOpt::Gap, "--gap"}},       {"--all", {TOpt::All, "--all"}},
    };
    return table;
}

// Which options each command takes, and whether it takes file operands.
struct TCommandInfo
{
    TCliCommand Command;
    std::set<TOpt> Allowed;
    // Has to be a subset of Allowed, or the command could never be given correctly: the option
    // would be refused as unknown and then missed.
    std::set<TOpt> Required;
};

// Operand rules are not in this table but in the last switch of ParseCliOptions. identify has
// nothing under Required because what it needs depends on --all, which that switch checks as well.
const std::map<std::string, TCommandInfo>& CommandTable()
{
    static const std::map<std::string, TCommandInfo> table = {
        {"list", {TCliCommand::List, {}, {}}},
        {"send", {TCliCommand::Send, {TOpt::Out, TOpt::Hex, TOpt::Delay, TOpt::Rate}, {TOpt::Out}}},
        {"receive",
         {TCliCommand::Receive,
          {TOpt::In, TOpt::Output, TOpt::Idle, TOpt::Timeout, TOpt::Count, TOpt::Split, TOpt::Gap},
          {TOpt::In}}},
        {"query",
         {TCliCommand::Query,
          {TOpt::Out, TOpt::In, TOpt::Hex, TOpt::Output, TOpt::Idle, TOpt::Timeout, TOpt::Count,
           TOpt::Delay, TOpt::Rate},
          {TOpt::Out, TOpt::In}}},
        {"hex", {TCliCommand::Hex, {}, {}}},
        {"unhex", {TCliCommand::Unhex, {TOpt::Output}, {TOpt::Output}}},
        {"inspect", {TCliCommand::DumpScan, {TOpt::Json}, {}}},
        {"fix-checksums", {TCliCommand::FixChecksums, {TOpt::Output}, {TOpt::Output}}},
        {"identify",
         {TCliCommand::Identify, {TOpt::Out, TOpt::In, TOpt::All, TOpt::Timeout, TOpt::Json}, {}}},
    };
    return table;
}

// Searches the table by id, the reverse of its key. Both -o entries carry the same name, so it
// does not matter which is met first.
std::string OptionName(TOpt id)
{
    for (const auto& [key, opt] : OptionTable())
        if (opt.Id == id)
            return opt.Name;
    return {};
}

// Being noreturn, it lets the callers go on after a failed check without an else, as where the
// command iterator is dereferenced right after the test for end().
[[noreturn]] void Usage(const std::string& text)
{
    throw ECliUsageError(text);
}

// The bounds are inclusive, and callers keep them within int because they cast the result. The
// whole text must be the number: "12x" stops at the x and is refused, "-5" parses but falls below
// a minimum of 0, and a number too big for long long comes back as an error code.
long long ParseWhole(const std::string& name, const std::string& value, long long min,
                     long long max, const char* what)
{
    long long number = 0;
    const char* first = value.data();
    const char* last = value.data() + value.size();
    const auto [end, ec] = std::from_chars(first, last, number);
    if (value.empty() || ec != std::errc() || end != last || number < min || number > max)
        Usage(name + " needs " + what + ", not \"" + value + "\"");
    return number;
}

double ParseSeconds(const std::string& name, const std::string& value)
{
    // from_chars for double is there in GCC 12; it does not accept a leading '+' or blanks,
    // which is what a strict reading of a number on a command line wants.
    double seconds = 0;
    const char* first = value.data();
    const char* last = value.data() + value.size();
    // The fixed format takes "0.5" but stops "1e3" at the e, which then fails the test for the
    // end. It can still read "inf" and "nan", hence the isfinite test: a NaN would pass both range
    // comparisons. The limit of 2,000,000 s is 2,000,000,000 ms, which still fits a 32-bit int.
    const auto [end, ec] = std::from_chars(first, last, seconds, std::chars_format::fixed);
    // The longest wait a Qt timer can run is about 24 days.
    if (value.empty() || ec != std::errc() || end != last || !std::isfinite(seconds) ||
        seconds <= 0 || seconds > 2'000'000)
        Usage(name + " needs a number of seconds greater than 0, not \"" + value + "\"");
    return seconds;
}

} // namespace

TCliOptions ParseCliOptions(const std::vector<std::string>& args)
{
    TCliOptions options;
    if (args.empty())
        Usage("no command given (trevlo-cli --help shows the commands)");

    const std::string& first = args.front();
    // Help and version return at once, so whatever follows them on the line is not checked.
    if (first == "--help" || first == "-h" || first == "help") {
        options.Command = TCliCommand::Help;
        return options;
    }
    if (first == "--version") {
        options.Command = TCliCommand::Version;
        return options;
    }
    const auto command = CommandTable().find(first);
    if (command == CommandTable().end()) {
        if (!first.empty() && first[0] == '-')
            Usage("unknown option \"" + first + "\" (trevlo-cli --help shows the commands)");
        Usage("unknown command \"" + first + "\" (trevlo-cli --help shows the commands)");
    }
    const TCommandInfo& info = command->second;
    options.Command = info.Command;

    // Holds options that take a value. --json and --all never enter it, so repeating them does no
    // harm, and listing either as required would make the command always fail.
    std::set<TOpt> given;
    bool operandsOnly = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is an operand, and so is an empty argument; the empty test must come before
        // arg[0] is looked at.
        if (operandsOnly || arg == "-" || arg.empty() || arg[0] != '-') {
            options.Files.push_back(arg);
            continue;
        }
        // Lets a file name begin with a dash: in "hex -- -x.syx" the last argument is an operand.
        if (arg == "--") {
            operandsOnly = true;
            continue;
        }
        // Drops what was gathered so far and gives plain help. Arguments are read in order, so a
        // mistake before it is still reported instead.
        if (arg == "--help" || arg == "-h") {
            options = TCliOptions{};
            options.Command = TCliCommand::Help;
            return options;
        }
        // --name=value, --name value, -o value, -ovalue
        std::string key = arg;
        // No value and an empty value differ: "--hex=" has an empty one, while "--hex" takes the
        // next argument.
        std::optional<std::string> value;
        if (arg.rfind("--", 0) == 0) {
            // Splits at the first equals sign only, so "--out=a=b" gives the value "a=b".
            if (const auto eq = arg.find('='); eq != std::string::npos) {
                key = arg.substr(0, eq);
                value = arg.substr(eq + 1);
            }
        } else if (arg.size() > 2) {
            // A short option has its value joined on directly: "-oout.syx" is -o with "out.syx".
            // An equals sign there would be part of the value.
            key = arg.substr(0, 2);
            value = arg.substr(2);
        }
        const auto option = OptionTable().find(key);
        // An option that exists but does not belong to this command is refused just like one that
        // does not exist.
        if (option == OptionTable().end() || !info.Allowed.contains(option->second.Id))
            Usage("unknown option \"" + key + "\" for " + first +
                  " (trevlo-cli --help shows the options)");
        const TOptInfo& opt = option->second;
        if (opt.Id == TOpt::Json || opt.Id == TOpt::All) {
            if (value)
                Usage(std::string(opt.Name) + " takes no value");
            (opt.Id == TOpt::Json ? options.Json : options.All) = true;
            continue;
        }
        if (!value) {
            if (i + 1 >= args.size())
                Usage(std::string(opt.Name) + " needs a value");
            // The next argument is taken whatever it looks like, so "--out -1" and "-o -" work
            // without an equals sign. Moving i keeps the loop from reading it again.
            value = args[++i];
        }
        // Compares ids, not spellings, so "-o a --output=b" is refused too.
        if (!given.insert(opt.Id).second)
            Usage(std::string(opt.Name) + " is given twice");

        const std::string name = opt.Name;
        switch (opt.Id) {
        case TOpt::Out:
        case TOpt::In:
            // An empty port or file name is refused because an empty string in those fields means
            // the option was not given.
            if (value->empty())
                Usage(name + " needs a port number or name");
            (opt.Id == TOpt::Out ? options.OutPort : options.InPort) = *value;
            break;
        case TOpt::Hex:
            // Empty text is accepted here: HexText is optional, so it still counts as given when
            // --hex and files are weighed against each other.
            options.HexText = *value;
            break;
        case TOpt::Output:
            if (value->empty())
                Usage(name + " needs a file name");
            options.OutputFile = *value;
            break;
        case TOpt::Delay:
            // A delay of 0 is stored as a value, which is not the same as leaving it unset: unset
            // keeps the stored pause of the device.
            options.DelayMs = static_cast<int>(ParseWhole(
                name, *value, 0, std::numeric_limits<int>::max(), "a number of milliseconds"));
            break;
        case TOpt::Rate:
            options.RateBytesPerS = static_cast<int>(
                ParseWhole(name, *value, 0, 100'000'000, "a number of bytes per second"));
            break;
        case TOpt::Idle:
            options.IdleMs = static_cast<int>(ParseWhole(
                name, *value, 0, std::numeric_limits<int>::max(), "a number of milliseconds"));
            // IdleMs alone cannot tell "--idle 1000" from the default, so the fact is kept
            // separately.
            options.IdleGiven = true;
            break;
        case TOpt::Split:
            if (value->empty())
                Usage(name + " needs a folder");
            options.SplitDir = *value;
            break;
        case TOpt::Gap:
            options.GapMs = static_cast<int>(
                ParseWhole(name, *value, 1, 3'600'000, "a number of milliseconds of at least 1"));
            break;
        case TOpt::All:
            break;
        case TOpt::Timeout:
            options.TimeoutS = ParseSeconds(name, *value);
            break;
        case TOpt::Json:
            break;
        case TOpt::Count:
            options.Count =
                static_cast<int>(ParseWhole(name, *value, 1, std::numeric_limits<int>::max(),
                                            "a number of messages of at least 1"));
            break;
        }
    }

    // Goes in TOpt order, so query without either port complains about --out first.
    for (const TOpt required : info.Required)
        if (!given.contains(required))
            Usage(first + " needs " + OptionName(required));

    // Counts "-" after a "--" as well, since it is stored as the same operand.
    const std::size_t stdinCount =
        static_cast<std::size_t>(std::count(options.Files.begin(), options.Files.end(), "-"));
    switch (options.Command) {
    case TCliCommand::List:
        if (!options.Files.empty())
            Usage("list takes no arguments, not \"" + options.Files.front() + "\"");
        break;
    case TCliCommand::Send:
    case TCliCommand::Query:
        if (options.HexText && !options.Files.empty())
            Usage(first + " takes either --hex or files, not both");
        if (!options.HexText && options.Files.empty())
            Usage(first + " needs --hex TEXT or at least one file");
        if (stdinCount > 1)
            Usage("standard input (\"-\") can be read only once");
        break;
    case TCliCommand::Receive:
        if (!options.Files.empty())
            Usage("receive takes no file arguments, not \"" + options.Files.front() +
                  "\" (use -o FILE to write the bytes)");
        if (!options.SplitDir.empty() && !options.OutputFile.empty())
            Usage("receive takes either --split or -o, not both");
        // Asks the set because GapMs has a default and cannot show whether --gap was written.
        if (given.contains(TOpt::Gap) && options.SplitDir.empty())
            Usage("--gap goes with --split");
        break;
    case TCliCommand::Identify:
        if (!options.Files.empty())
            Usage("identify takes no file arguments, not \"" + options.Files.front() + "\"");
        // Equal means both or neither: --all with a port is true == true, and a bare identify is
        // false == false. Once past this, a line without --all has at least one port, and the next
        // check asks for the other.
        if (options.All == (given.contains(TOpt::Out) || given.contains(TOpt::In)))
            Usage("identify needs either --out PORT --in PORT or --all");
        if (!options.All && !(given.contains(TOpt::Out) && given.contains(TOpt::In)))
            Usage("identify needs both --out PORT and --in PORT");
        break;
    case TCliCommand::Hex:
        if (options.Files.size() != 1)
            Usage("hex needs exactly one file");
        break;
    case TCliCommand::Unhex:
        if (options.Files.size() > 1)
            Usage("unhex reads one file, not " + std::to_string(options.Files.size()));
        // With no operand unhex reads standard input, so after this Files holds exactly one entry.
        if (options.Files.empty())
            options.Files.emplace_back("-");
        break;
    case TCliCommand::DumpScan:
    case TCliCommand::FixChecksums:
        if (options.Files.size() != 1)
            Usage(first + " needs exactly one file (\"-\" = standard input)");
        break;
    case TCliCommand::Help:
    case TCliCommand::Version:
        break;
    }
    return options;
}

// Returns a string literal, so the pointer stays valid for the whole run and nobody frees it. Line
// breaks and indentation inside it are part of the text.
const char* CliUsageText() noexcept
{
    return R"(Usage:
  trevlo-cli list
      one line per device: "in  <n>  <name>" / "out <n>  <name>" (out -1 is the mapper)
  trevlo-cli send --out PORT [--delay MS] [--rate BYTES_PER_S] FILE...
      send .syx files ("-" = standard input) as their Sys Ex messages, in order
  trevlo-cli send --out PORT [--delay MS] [--rate BYTES_PER_S] --hex "F0 7E 7F 06 01 F7"
      send hex text, one message per line, with the Send rules of the main window;
      --delay pauses after each Sys Ex message, --rate caps the bytes a second (3125 is
      a DIN cable, 0 no cap); without them the device's pacing set in the window holds
  trevlo-cli receive --in PORT [-o FILE.syx] [--idle MS] [--timeout S] [--count N]
      capture: print dump lines to standard output, or write the raw bytes to FILE;
      stop after --idle ms of quiet once something arrived (default 1000), after
      --timeout s (default: none), or after N complete Sys Ex messages
  trevlo-cli receive --in PORT --split DIR [--gap MS] [--timeout S] [--count N] [--idle MS]
      each dump (Sys Ex messages with no pause longer than --gap ms, default 1000) to
      a .syx file of its own in DIR as soon as it ends, named from the time and its
      first message; one line per file; runs until Ctrl-C, --timeout, --count or --idle
  trevlo-cli query --out PORT --in PORT (--hex TEXT | FILE...) [--idle MS] [--timeout S]
                   [--count N] [--delay MS] [--rate BYTES_PER_S] [-o FILE.syx]
      open the input first, send, capture the reply (identity requests, dump requests);
      the wait for a reply starts when everything is sent (--timeout default 10 s)
  trevlo-cli identify (--out PORT --in PORT | --all) [--timeout S] [--json]
      send the Universal Identity Request and list every device that answers within
      --timeout s (default 1): ports, device ID, maker, family, member, version; --all
      asks every output (not trevlo's own, not the mapper) and listens on every input
  trevlo-cli hex FILE.syx
      print the dump lines of a file
  trevlo-cli unhex [FILE|-] -o FILE.syx
      hex text to raw bytes, with the parse rules of the main window
  trevlo-cli inspect FILE.syx [--json]
      one line per message: offset, length, maker, kind, checksum, problems;
      --json writes a JSON array with one object per message
  trevlo-cli fix-checksums IN.syx -o OUT.syx
      write the file with every bad checksum corrected, nothing else changed
  trevlo-cli --help | --version

PORT is a number from "list" or a device name (letter case and spaces do not matter).
-o - writes to standard output. Ctrl-C ends receive and query; what arrived is kept.
Files, FIFOs and "-" are read as they come, one message at a time (at most 16 MiB each).
A Standard MIDI File (it begins with "MThd"), whatever its name, gives its SysEx in the
order a player sends them; -o FILE.mid (receive, query) writes a MIDI file with the times.
Bytes that no receiver would get (data bytes with no status byte, an F7 that ends no
Sys Ex, the undefined F4, F5, F9 and FD, half a message) are skipped, and a Sys Ex
without its F7 gets one; a warning line says so.

Exit status:
  0    everything asked for happened (for receive and query: something arrived)
  1    error, one line on standard error: nothing to send, nothing received, a file that
       cannot be read, a device that cannot be opened or that went away (the line says
       how much was sent or received; a capture keeps what arrived)
  2    usage error
  130  ended by Ctrl-C (SIGINT), 143 by SIGTERM: what was captured is written first
)";
}
