/*
 * Two commands over a dump held whole in memory: one lists the messages found in it, the other
 * writes it back with its checksums corrected. Both read and scan the bytes first and then send
 * the result through a TOutputFile, whose Commit completes the output. Failures leave as
 * exceptions, so a normal return is 0 in both.
 */
#include "CliDumpScan.h"

#include "CliFiles.h"
#include "DumpScan.h"
#include "Exception.h"

#include <cstdio>

int RunDumpScan(const TCliOptions& options)
{
    const std::vector<std::uint8_t> bytes = ReadWholeFile(options.Files.front());
    const std::vector<TScannedMessage> messages = ScanBytes(bytes);
    TOutputFile out("-");
    if (options.Json) {
        out.Write("[");
        for (std::size_t i = 0; i < messages.size(); ++i) {
            out.Write(i == 0 ? "\n" : ",\n");
            out.Write(MessageJson(i, messages[i]));
        }
        // With no messages the bracket closes on the same line and the output is [].
        out.Write(messages.empty() ? "]\n" : "\n]\n");
    } else {
        for (std::size_t i = 0; i < messages.size(); ++i) {
            out.Write(MessageLine(bytes, i, messages[i]));
            out.Write("\n");
        }
        out.Write(ScanSummary(bytes.size(), messages) + "\n");
    }
    out.Commit();
    return 0;
}

int RunFixChecksums(const TCliOptions& options)
{
    bool midiFile = false;
    std::vector<std::uint8_t> bytes = ReadWholeFile(options.Files.front(), &midiFile);
    // Written back as .syx bytes, a MIDI file would lose its tracks and timing.
    if (midiFile)
        throw Exception(FileDisplayName(options.Files.front()) +
                        " is a MIDI file; fix-checksums corrects .syx files (trevlo-cli hex "
                        "FILE | trevlo-cli unhex - -o FILE.syx makes one of its Sys Ex).");
    const std::size_t changed = FixChecksums(bytes, ScanBytes(bytes));
    // Opened only after the input is read whole and corrected, so IN and OUT may name the same
    // file.
    TOutputFile out(options.OutputFile);
    out.Write(bytes.data(), bytes.size());
    out.Commit();
    // The count goes where it does not mix with the bytes.
    std::FILE* report = out.IsStdout() ? stderr : stdout;
    // Told after Commit, so no count appears for a file that could not be written.
    std::fprintf(report, "%zu %s corrected.\n", changed,
                 changed == 1 ? "checksum was" : "checksums were");
    std::fflush(report);
    return 0;
}
