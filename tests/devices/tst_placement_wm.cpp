// The main window closed and started again, 20 times over, under a real window manager
// (openbox on a private X server): it comes back with the same frame at the same place, also
// after it was maximised, by the program or by a double click on its title bar.
#include "AppStartup.h"
#include "General.h"
#include "RegIniFile.h"
#include "Unit1.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

const std::string ProgramKey = "\\Software\\Harvik\\Tolmar's Trevlo";
constexpr int Rounds = 20;

QString Text(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// What the settings hold for the window: frame corner and size.
QString Stored()
{
    const TRegIniFile store(ProgramKey);
    return QString::fromStdString(store.ReadString("Current", "Left", "?") + "," +
                                  store.ReadString("Current", "Top", "?") + " " +
                                  store.ReadString("Current", "Width", "?") + "x" +
                                  store.ReadString("Current", "Height", "?") + " state " +
                                  store.ReadString("Current", "State", "?"));
}

} // namespace

class TestPlacementWm : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> config_;

    static std::unique_ptr<TForm1> Start()
    {
        StartupMode() = TStartupMode{};
        auto form = std::make_unique<TForm1>();
        SetApplicationMainForm(form.get());
        ApplyStartupMode(form.get());
        return form;
    }

    static void Close(std::unique_ptr<TForm1>& form)
    {
        form->close();
        form.reset();
        SetApplicationMainForm(nullptr);
    }

    // Waits until the window manager has framed the window and stopped moving it.
    static bool Settle(const TForm1& form)
    {
        QRect last;
        int still = 0;
        for (int i = 0; i < 60 && still < 3; ++i) {
            QTest::qWait(50);
            const QRect frame = form.frameGeometry();
            const bool framed = frame != form.geometry();
            still = framed && frame == last ? still + 1 : 0;
            last = frame;
        }
        return still >= 3;
    }

    // A double click on the middle of the title bar, with the real pointer: openbox maximises
    // the window or gives it back its normal frame.
    static bool DoubleClickTitle(const TForm1& form)
    {
        const QRect frame = form.frameGeometry();
        const int titleHeight = form.geometry().top() - frame.top();
        const QPoint at(frame.left() + frame.width() / 2, frame.top() + titleHeight / 2);
        return QProcess::execute(QStringLiteral("xdotool"),
                                 {QStringLiteral("mousemove"), QString::number(at.x()),
                                  QString::number(at.y()), QStringLiteral("click"),
                                  QStringLiteral("--repeat"), QStringLiteral("2"),
                                  QStringLiteral("1")}) == 0;
    }

    static bool Maximise(TForm1& form, bool byTitle)
    {
        if (byTitle) {
            if (!DoubleClickTitle(form))
                return false;
        } else {
            form.showMaximized();
        }
        return QTest::qWaitFor([&form] { return form.isMaximized(); }, 5000) && Settle(form);
    }

    static bool Unmaximise(TForm1& form, bool byTitle)
    {
        if (byTitle) {
            if (!DoubleClickTitle(form))
                return false;
        } else {
            form.showNormal();
        }
        return QTest::qWaitFor([&form] { return !form.isMaximized(); }, 5000) && Settle(form);
    }

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server with a window manager (x11-session.sh --wm)");
        GeneralInitialization();
        Unit1Initialization();
    }

    void init()
    {
        config_ = std::make_unique<QTemporaryDir>();
        QVERIFY(config_->isValid());
        qputenv("XDG_CONFIG_HOME", config_->path().toUtf8());
    }

    void cleanup()
    {
        SetApplicationMainForm(nullptr);
        StartupMode() = TStartupMode{};
    }

    void samePlaceEveryRound_data()
    {
        QTest::addColumn<QRect>("placed");
        // The design placement, and one the user gave the window before the first close.
        QTest::addRow("as designed") << QRect();
        QTest::addRow("moved and resized") << QRect(250, 170, 520, 360);
    }

    void samePlaceEveryRound()
    {
        QFETCH(QRect, placed);
        QRect first;
        QString firstStored;
        for (int round = 0; round < Rounds; ++round) {
            auto form = Start();
            QVERIFY(QTest::qWaitForWindowExposed(form.get()));
            QVERIFY(Settle(*form));
            if (round == 0 && placed.isValid()) {
                form->move(placed.topLeft());
                form->resize(placed.size());
                QTRY_COMPARE(form->pos(), placed.topLeft());
                QTRY_COMPARE(form->size(), placed.size());
                QVERIFY(Settle(*form));
            }
            const QRect frame = form->frameGeometry();
            Close(form);
            qInfo("round %d: frame %s, stored %s", round, qPrintable(Text(frame)),
                  qPrintable(Stored()));
            if (round == 0) {
                first = frame;
                firstStored = Stored();
            }
            QCOMPARE(Text(frame), Text(first));
            QCOMPARE(Stored(), firstStored);
        }
    }

    void samePlaceAfterMaximising_data()
    {
        QTest::addColumn<bool>("byTitle");
        QTest::addColumn<bool>("restoreEachRound");
        QTest::addRow("by the program, closed maximised") << false << false;
        QTest::addRow("by the program, restored and maximised each round") << false << true;
        QTest::addRow("by the title bar, closed maximised") << true << false;
        QTest::addRow("by the title bar, restored and maximised each round") << true << true;
    }

    // The first run leaves the window maximised; every later one starts maximised and is
    // closed maximised again. Its normal frame must be the first run's all along.
    void samePlaceAfterMaximising()
    {
        QFETCH(bool, byTitle);
        QFETCH(bool, restoreEachRound);
        QRect normal;
        QString stored;
        for (int round = 0; round <= Rounds; ++round) {
            auto form = Start();
            QVERIFY(QTest::qWaitForWindowExposed(form.get()));
            QVERIFY(Settle(*form));
            if (round == 0) {
                normal = form->frameGeometry();
                QVERIFY(Maximise(*form, byTitle));
            } else {
                QVERIFY(form->isMaximized());
                if (restoreEachRound || round == Rounds) {
                    QVERIFY(Unmaximise(*form, byTitle));
                    const QRect frame = form->frameGeometry();
                    qInfo("round %d: normal frame %s", round, qPrintable(Text(frame)));
                    QCOMPARE(Text(frame), Text(normal));
                    if (round < Rounds)
                        QVERIFY(Maximise(*form, byTitle));
                }
            }
            if (round == Rounds)
                break;
            Close(form);
            qInfo("round %d: stored %s", round, qPrintable(Stored()));
            if (round == 0)
                stored = Stored();
            QCOMPARE(Stored(), stored);
        }
    }

    // A stored position beyond the screen's right edge: the frame opens whole on the screen.
    void storedOffScreenOpensOnIt()
    {
        {
            TRegIniFile store(ProgramKey);
            store.WriteString("Current", "Left", "3000");
            store.WriteString("Current", "Top", "100");
        }
        auto form = Start();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QVERIFY(Settle(*form));
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        qInfo("Left=3000 on a screen of %s: frame %s", qPrintable(Text(screen)),
              qPrintable(Text(form->frameGeometry())));
        QVERIFY2(screen.contains(form->frameGeometry().topLeft()) &&
                     form->frameGeometry().right() < screen.right() + 20,
                 qPrintable(Text(form->frameGeometry())));
        Close(form);
    }
};

QTEST_MAIN(TestPlacementWm)
#include "tst_placement_wm.moc"
