/*
 * Checks a splash window in both of its roles: the start-up picture, which the constructor shows
 * and a timer hides, and the About window, which ShowSplash brings back without a timer. Each test
 * of the window builds its own TSplashForm1 and then clicks it, waits for the timer or minimises a
 * main window handed to FollowOwner. Hiding the start-up picture ends the first role, so tests of
 * the second one hide it before they call ShowSplash. The version text comes from the global
 * ProgramVersion, which one test replaces and puts back.
 */
#include "General.h"
#include "Splash1.h"
#include "Unit1.h"

#include <QAction>

#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <memory>

namespace {

// Counts the times a window leaves the minimised state.
class StateWatch : public QObject
{
public:
    int unminimised = 0;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The state has already changed when this event arrives, so isMinimized tells the new
        // state. The cast relies on the filter being installed on a widget.
        if (event->type() == QEvent::WindowStateChange &&
            !static_cast<QWidget*>(watched)->isMinimized())
            ++unminimised;
        return false;
    }
};

} // namespace

class TestSplash : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void windowIsThePicture();
    void versionLineOfThisExecutable();
    void clickOnPictureHidesClickOnLabelDoesNot();
    void aboutDuringStartupKeepsTheTimer();
    void timerHidesAndAboutThenHasNoTimer();
    void minimisedStartKeepsSplashAndLeavesMainWindowAlone();
    void aboutWindowFollowsMinimisedMainWindow();
    void helpAboutShowsTheStartupInstance();
};

void TestSplash::initTestCase()
{
    // Qt Test runs this slot once before the other tests, so the set-up is done before a splash is
    // built.
    GeneralInitialization();
}

void TestSplash::windowIsThePicture()
{
    TSplashForm1 splash;
    QVERIFY(splash.isVisible());
    QCOMPARE(splash.size(), QSize(310, 128));
    QCOMPARE(splash.Image1->geometry(), QRect(0, 0, 310, 128));
    QVERIFY(splash.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(splash.windowFlags() & Qt::WindowStaysOnTopHint);
    QCOMPARE(splash.LVersion->geometry(), QRect(8, 113, 113, 13));
    QVERIFY(splash.LVersion->alignment() & Qt::AlignLeft);
    QCOMPARE(splash.LVersion->palette().color(QPalette::WindowText), QColor(Qt::white));
    QCOMPARE(splash.font().pixelSize(), 11);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Centred on the primary screen, with 0 as the lower limit: 800 by 600 pixels give (245, 236),
    // while a screen narrower than 310 would give a negative x without the limit.
    QCOMPARE(splash.pos(), QPoint(std::max(0, (screen.width() - 310) / 2),
                                  std::max(0, (screen.height() - 128) / 2)));
    // The picture is dark behind the white version line.
    const QImage picture = splash.Image1->pixmap().toImage();
    // The label covers x 8 to 120 and y 113 to 125, so these points are its first pixel, one near
    // its middle and its last pixel.
    for (const QPoint p : {QPoint(8, 113), QPoint(60, 120), QPoint(120, 125)})
        QVERIFY2(qGray(picture.pixel(p)) < 64, "the version line needs a dark background");
}

void TestSplash::versionLineOfThisExecutable()
{
    {
        TSplashForm1 splash;
        QCOMPARE(splash.LVersion->text(), QStringLiteral("V1.01 build 16"));
    }
    // The installed program's own block gives the same line.
    const QString exe = qEnvironmentVariable("TREVLO_EXE");
    QVERIFY2(!exe.isEmpty(), "TREVLO_EXE names the built trevlo executable");
    const std::string kept = ProgramVersion;
    // Set before the next splash is built, as its label is compared right after construction. The
    // parts 1.0.1 become 1.01 and the fourth part becomes the build number.
    ProgramVersion = ReadFileVersion(exe.toStdString());
    QCOMPARE(QString::fromStdString(ProgramVersion), QStringLiteral("1.0.1.16"));
    TSplashForm1 splash;
    QCOMPARE(splash.LVersion->text(), QStringLiteral("V1.01 build 16"));
    ProgramVersion = kept;
}

void TestSplash::clickOnPictureHidesClickOnLabelDoesNot()
{
    TSplashForm1 splash;
    QVERIFY(splash.Timer1->isActive());
    QVERIFY(splash.StartupMode());
    QTest::mouseClick(splash.LVersion, Qt::LeftButton);
    QVERIFY(splash.isVisible());
    // The point lies well above the label, so this checks the button alone: a right click on the
    // picture must not hide it.
    QTest::mouseClick(splash.Image1, Qt::RightButton, {}, QPoint(200, 30));
    QVERIFY(splash.isVisible());
    QTest::mouseClick(splash.Image1, Qt::LeftButton, {}, QPoint(200, 30));
    QVERIFY(!splash.isVisible());
    QVERIFY(!splash.Timer1->isActive());
    QVERIFY(!splash.StartupMode());
}

void TestSplash::aboutDuringStartupKeepsTheTimer()
{
    TSplashForm1 splash;
    QVERIFY(splash.Timer1->isActive());
    splash.ShowSplash();
    QVERIFY(splash.Timer1->isActive());
    QVERIFY(splash.StartupMode());
    // The 20 seconds are an upper limit; the wait ends soon after the timer, set to 3 seconds, has
    // hidden the window.
    QTRY_VERIFY_WITH_TIMEOUT(!splash.isVisible(), 20000);
}

void TestSplash::timerHidesAndAboutThenHasNoTimer()
{
    TSplashForm1 splash;
    QCOMPARE(splash.Timer1->interval(), 3000);
    QTRY_VERIFY_WITH_TIMEOUT(!splash.isVisible(), 20000);
    QVERIFY(!splash.StartupMode());
    splash.ShowSplash();
    QVERIFY(splash.isVisible());
    QVERIFY(!splash.Timer1->isActive());
    QCOMPARE(splash.LVersion->text(), TSplashForm::VersionLine());
    // It stays until clicked, also past the start-up show's three seconds.
    QTest::qWait(3500);
    QVERIFY(splash.isVisible());
    QTest::mouseClick(splash.Image1, Qt::LeftButton, {}, QPoint(100, 40));
    QVERIFY(!splash.isVisible());
}

void TestSplash::minimisedStartKeepsSplashAndLeavesMainWindowAlone()
{
    QMainWindow main;
    main.resize(465, 300);
    main.showMinimized();
    QTRY_VERIFY(main.isMinimized());
    StateWatch watch;
    // Installed once the window is minimised, so that state changes from showing it are not
    // counted.
    main.installEventFilter(&watch);

    TSplashForm1 splash;
    splash.FollowOwner(&main);
    QVERIFY(splash.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!splash.isVisible(), 20000);
    QVERIFY(main.isMinimized());
    QCOMPARE(watch.unminimised, 0);
}

void TestSplash::aboutWindowFollowsMinimisedMainWindow()
{
    QMainWindow main;
    main.resize(465, 300);
    main.show();
    TSplashForm1 splash;
    splash.FollowOwner(&main);
    // During start-up the splash stays whatever the main window does.
    main.showMinimized();
    QTRY_VERIFY(main.isMinimized());
    QVERIFY(splash.isVisible());
    main.showNormal();
    QTRY_VERIFY(!main.isMinimized());
    // This click ends the start-up role. From here on the splash is the About window and has to
    // hide and return with the main window.
    QTest::mouseClick(splash.Image1, Qt::LeftButton, {}, QPoint(100, 40));

    splash.ShowSplash();
    main.showMinimized();
    QTRY_VERIFY(!splash.isVisible());
    main.showNormal();
    QTRY_VERIFY(splash.isVisible());
    QVERIFY(!splash.Timer1->isActive());
}

void TestSplash::helpAboutShowsTheStartupInstance()
{
    TForm1 form;
    form.show();
    TSplashForm1 splash;
    form.SetSplashWindow(&splash);
    // While the start-up show runs, About only brings it to the front.
    form.About1->trigger();
    QVERIFY(splash.isVisible());
    QVERIFY(splash.Timer1->isActive());
    QTest::mouseClick(splash.Image1, Qt::LeftButton, {}, QPoint(100, 40));
    QVERIFY(!splash.isVisible());
    // The same instance comes back, now as the About window, so its timer must stay off.
    form.About1->trigger();
    QVERIFY(splash.isVisible());
    QVERIFY(!splash.Timer1->isActive());
    QCOMPARE(splash.LVersion->text(), TSplashForm::VersionLine());
}

QTEST_MAIN(TestSplash)
#include "tst_splash.moc"
