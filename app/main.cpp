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
        std::fprintf(stderr, "trevlo: no display found (DISPLAY and WAYLAND_DISPLAY are not set).\n");
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QString());
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Trevlo"));
    window.show();
    return QApplication::exec();
}
