#include "AppStartup.h"
#include "DesktopFiles.h"
#include "DriverRegistry.h"
#include "ExecutablePath.h"
#include "FileVersion.h"
#include "General.h"
#include "Splash1.h"
#include "Unit1.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Qt aborts with a long report when there is no display; a user deserves one line.
bool HaveDisplay()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform)
        return true;
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wayland && *wayland);
}

const char UsageText[] = R"(Usage: trevlo [FILE.syx...]
       trevlo --help | --version

Trevlo is a workbench for MIDI System Exclusive data. Each FILE is appended to the
outgoing pane at start-up, in the order given, as File > Open appends it.

  --help      show this text and exit
  --version   show the version and exit
  --          the arguments after it are files, also those that begin with "-"

Exit status: 0 when the window was closed, or after --help and --version;
1 when no display is available.
)";

struct TCommandLine
{
    bool Help = false;
    bool Version = false;
    QStringList Files;
};

// Options of the toolkit (-style, -platform, -geometry, ...) are not taken either: the
// program behaves the same however it was started. What is not a file is said and left out.
TCommandLine ParseCommandLine(int argc, char** argv)
{
    TCommandLine line;
    bool filesOnly = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!filesOnly && std::strcmp(arg, "--") == 0) {
            filesOnly = true;
        } else if (!filesOnly && std::strcmp(arg, "--help") == 0) {
            line.Help = true;
        } else if (!filesOnly && std::strcmp(arg, "--version") == 0) {
            line.Version = true;
        } else if (!filesOnly && arg[0] == '-' && arg[1] != '\0') {
            std::fprintf(
                stderr,
                "trevlo: unknown option \"%s\" left out (trevlo --help shows the options)\n", arg);
        } else if (*arg) {
            const QString file = CommandLineFile(QString::fromLocal8Bit(arg));
            if (file.isEmpty())
                std::fprintf(stderr, "trevlo: \"%s\" is not a local file; left out\n", arg);
            else
                line.Files.append(file);
        }
    }
    return line;
}

} // namespace

int main(int argc, char** argv)
{
    const TCommandLine commandLine = ParseCommandLine(argc, argv);
    if (commandLine.Help) {
        std::fputs(UsageText, stdout);
        return 0;
    }
    if (commandLine.Version) {
        const std::string version = ReadFileVersion(trevlo::version::RunningExecutablePath());
        std::printf("trevlo %s\n", version.empty() ? "(no version information)" : version.c_str());
        return 0;
    }
    if (!HaveDisplay()) {
        std::fprintf(stderr,
                     "trevlo: no display found (DISPLAY and WAYLAND_DISPLAY are not set).\n");
        return 1;
    }
    // Module initialisation: program information first, then the main window's unit names
    // the program.
    GeneralInitialization();
    Unit1Initialization();

    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    QApplication::setApplicationName(QStringLiteral("Trevlo"));
    // How the desktop finds the program's menu entry and icon for its windows.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.harvik.trevlo"));
    QApplication::setApplicationDisplayName(QString());
    // The splash is a window of its own; only the main window's closing ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    // Before the main window exists: its device menus list what is present.
    midisvc::RegisterPlatformDrivers(midisvc::BuiltInDriverService(), "Trevlo");

    int result = 0;
    {
        TForm1 form;
        SetApplicationMainForm(&form);
        QObject::connect(&form, &TForm1::Closed, &app, &QCoreApplication::quit);
        // The stored placement chose how the window first shows. A plain start shows it now,
        // if the placement could not be read, before the splash so that the splash comes up
        // on top of it; a minimised or maximised start follows the splash, as the program
        // starts running.
        const bool plainStart = StartupMode().ShowCommand == TShowCommand::Normal;
        if (plainStart)
            ApplyStartupMode(&form);
        TSplashForm1 splash;
        splash.FollowOwner(&form);
        form.SetSplashWindow(&splash);
        if (!plainStart)
            ApplyStartupMode(&form);
        // Once the program runs, as a file chosen in the Open dialog would be.
        if (!commandLine.Files.isEmpty())
            QTimer::singleShot(0, &form,
                               [&form, &commandLine] { form.OpenFiles(commandLine.Files); });
        result = QApplication::exec();
    }
    GeneralFinalization();
    return result;
}
