#include "General.h"
#include "Unit1.h"

#include <QApplication>
#include <QMainWindow>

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
    // Module initialisation, before any window: program information first, then the main
    // window's unit names the program.
    GeneralInitialization();
    Unit1Initialization();

    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QString());
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Trevlo"));
    window.show();
    const int result = QApplication::exec();
    GeneralFinalization();
    return result;
}
