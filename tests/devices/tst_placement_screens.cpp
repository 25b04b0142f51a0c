// Restoring a window's placement on a desktop of two screens of different sizes: a window is
// shown where it was on either screen, and one that would be out of reach is moved onto the
// screen nearest to it.
#include "AppStartup.h"
#include "RegIniFile.h"
#include "VCLUtil.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <memory>

namespace {

const std::string ProgramKey = "\\Software\\Harvik\\Tolmar's Trevlo";

// The primary screen on the left, a smaller one to its right, their tops aligned: below the
// right one lies a strip that no screen shows.
const char Screens[] = R"({"screens": [
  {"name": "left", "x": 0, "y": 0, "width": 800, "height": 600,
   "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
  {"name": "right", "x": 800, "y": 0, "width": 640, "height": 480,
   "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";

} // namespace

class TestPlacementScreens : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> config_;

private slots:
    void init()
    {
        config_ = std::make_unique<QTemporaryDir>();
        QVERIFY(config_->isValid());
        qputenv("XDG_CONFIG_HOME", config_->path().toUtf8());
        StartupMode() = TStartupMode{};
        SetApplicationMainForm(nullptr);
    }

    void cleanup()
    {
        SetApplicationMainForm(nullptr);
        StartupMode() = TStartupMode{};
    }

    void theDesktopHasTwoScreens()
    {
        QCOMPARE(QGuiApplication::screens().size(), 2);
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 800, 600));
    }

    void shownWithinReach_data()
    {
        QTest::addColumn<QPoint>("stored");
        QTest::addColumn<QPoint>("shown");
        // Each window is 300 x 200.
        QTest::addRow("on the primary screen") << QPoint(100, 100) << QPoint(100, 100);
        QTest::addRow("on the second screen") << QPoint(900, 100) << QPoint(900, 100);
        QTest::addRow("across both") << QPoint(700, 300) << QPoint(700, 300);
        QTest::addRow("title bar below the second screen")
            << QPoint(1000, 550) << QPoint(1000, 280);
        QTest::addRow("beyond the second screen") << QPoint(3000, 100) << QPoint(1140, 100);
        QTest::addRow("far beyond, nearer the second") << QPoint(3000, 3000) << QPoint(1140, 280);
        QTest::addRow("left of the desktop") << QPoint(-3000, 100) << QPoint(0, 100);
        QTest::addRow("above the second screen") << QPoint(1000, -500) << QPoint(1000, 0);
        QTest::addRow("title bar astride the bottom of the primary")
            << QPoint(790, 590) << QPoint(500, 400);
    }

    void shownWithinReach()
    {
        QFETCH(QPoint, stored);
        QFETCH(QPoint, shown);
        const std::string left = std::to_string(stored.x());
        const std::string top = std::to_string(stored.y());
        {
            TRegIniFile store(ProgramKey);
            store.WriteString("Current", "Left", left);
            store.WriteString("Current", "Top", top);
            store.WriteString("Current", "Width", "300");
            store.WriteString("Current", "Height", "200");
        }
        QWidget form;
        {
            const TRegIniFile store(ProgramKey);
            RestoreFormPlacement(&form, store, "Current", "", 0x03);
            // Only the shown position is corrected; the stored one stays until the next save.
            QCOMPARE(store.ReadString("Current", "Left", ""), left);
            QCOMPARE(store.ReadString("Current", "Top", ""), top);
        }
        QCOMPARE(QRect(form.pos(), form.size()), QRect(shown, QSize(300, 200)));
    }
};

int main(int argc, char** argv)
{
    // The offscreen platform takes its screens from a file, read as the application starts.
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString path = dir.filePath(QStringLiteral("screens.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(Screens) < 0)
        return 1;
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + path.toUtf8());
    QApplication app(argc, argv);
    TestPlacementScreens test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_placement_screens.moc"
