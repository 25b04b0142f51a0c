#include "AppStartup.h"
#include "General.h"
#include "Splash1.h"
#include "Unit1.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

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

} // namespace

int main(int argc, char** argv)
{
    if (!HaveDisplay()) {
        std::fprintf(stderr,
                     "trevlo: no display found (DISPLAY and WAYLAND_DISPLAY are not set).\n");
        return 1;
    }
    // Module initialisation: program information first, then the main window's unit names
    // the program.
    GeneralInitialization();
    Unit1Initialization();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Trevlo"));
    QApplication::setApplicationDisplayName(QString());
    // The splash is a window of its own; only the main window's closing ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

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
        result = QApplication::exec();
    }
    GeneralFinalization();
    return result;
}
