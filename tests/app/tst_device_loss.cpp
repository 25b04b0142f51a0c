#include "DeviceLossNotice.h"

#include "DeviceNews.h"

#include <QCoreApplication>
#include <QTest>

// Losses told from a device's thread reach the window on the UI thread, each once and in
// the order they came, however many came before the UI thread ran.
class TestDeviceLoss : public QObject
{
    Q_OBJECT

private slots:
    void everyLossIsShownOnceInOrder()
    {
        QStringList shown;
        TDeviceLossNotice notice([&](const QString& text) { shown.append(text); });
        // Two losses before the UI thread handles a notice, as the real announcement makes
        // them.
        midisvc::CountMissedPeriods("JACK", 1, 0, true);
        midisvc::AnnounceMissedPeriods();
        midisvc::CountMissedPeriods("JACK", 2, 0, true);
        midisvc::AnnounceMissedPeriods();
        QTRY_COMPARE(shown.size(), 2);
        QTest::qWait(50); // the second notice finds nothing left to show
        QCOMPARE(shown,
                 (QStringList{"1 period of the JACK server was missed while receiving: data may "
                              "be lost.",
                              "2 periods of the JACK server were missed while receiving: data "
                              "may be lost."}));
    }
};

QTEST_GUILESS_MAIN(TestDeviceLoss)
#include "tst_device_loss.moc"
