#include "CliCommands.h"
#include "CliDrivers.h"
#include "CliOptions.h"
#include "CliVersion.h"
#include "ConsoleInterrupt.h"

#include <QCoreApplication>

#include <cstdio>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif
#include <string>
#include <vector>

int main(int argc, char** argv)
{
#ifdef _WIN32
    // Bytes and lines pass as they are: no CR added before each LF, no stop at a byte 1A.
    ::_setmode(0, _O_BINARY);
    ::_setmode(1, _O_BINARY);
    ::_setmode(2, _O_BINARY);
#endif
    const std::vector<std::string> args(argv + 1, argv + argc);
    TCliOptions options;
    try {
        options = ParseCliOptions(args);
    } catch (const ECliUsageError& error) {
        ReportCliError(error.what());
        return 2;
    }
    if (options.Command == TCliCommand::Help) {
        std::fputs(CliUsageText(), stdout);
        return 0;
    }
    if (options.Command == TCliCommand::Version) {
        std::printf("%s\n", CliVersionLine().c_str());
        return 0;
    }

    // The ports hand their notices to a Qt event loop; no window and no display are needed.
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    TConsoleInterrupt interrupt;
    RegisterCliDrivers();
    return RunCliCommand(options, &interrupt);
}
