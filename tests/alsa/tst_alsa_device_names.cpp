// Device names of sequencer ports: stable from run to run (names only, no client or port
// numbers) and unique within one list.
#include "AlsaDeviceNames.h"

#include <QtTest>

using trevlo::alsa::AlsaPortName;
using trevlo::alsa::DeviceNames;

// Each row gives DeviceNames one list of ports and compares the whole result, so order and count
// matter too.
class TestAlsaDeviceNames : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs this slot with names() by the _data suffix and runs names() once per row.
    void names_data();
    void names();
};

void TestAlsaDeviceNames::names_data()
{
    QTest::addColumn<QStringList>("clientsAndPorts"); // client|port
    QTest::addColumn<QStringList>("expected");
    QTest::addRow("port named after its client")
        << QStringList{"Midi Through|Midi Through Port-0"} << QStringList{"Midi Through Port-0"};
    QTest::addRow("port with a name of its own")
        << QStringList{"Virtual Raw MIDI 0-0|VirMIDI 0-0"}
        << QStringList{"Virtual Raw MIDI 0-0: VirMIDI 0-0"};
    // The trailing spaces must go before the client and port names are joined.
    QTest::addRow("padding is not part of the name")
        << QStringList{"Virtual Raw MIDI 0-1|VirMIDI 0-1     "}
        << QStringList{"Virtual Raw MIDI 0-1: VirMIDI 0-1"};
    // The first of several equal names stays plain; later ones are numbered from #2 in list order.
    QTest::addRow("two interfaces of one model")
        << QStringList{"UM-ONE|UM-ONE MIDI 1", "UM-ONE|UM-ONE MIDI 1", "UM-ONE|UM-ONE MIDI 1"}
        << QStringList{"UM-ONE MIDI 1", "UM-ONE MIDI 1 #2", "UM-ONE MIDI 1 #3"};
    // With an empty port name the client name stands alone, without the colon.
    QTest::addRow("port without a name") << QStringList{"aseqdump|"} << QStringList{"aseqdump"};
}

void TestAlsaDeviceNames::names()
{
    QFETCH(QStringList, clientsAndPorts);
    QFETCH(QStringList, expected);
    std::vector<AlsaPortName> ports;
    // Splits at the first bar; "aseqdump|" gives the client aseqdump and an empty port name.
    for (const QString& cp : clientsAndPorts)
        ports.push_back({cp.section('|', 0, 0).toStdString(), cp.section('|', 1).toStdString()});
    QStringList got;
    for (const auto& n : DeviceNames(ports))
        got << QString::fromStdString(n);
    QCOMPARE(got, expected);
}

QTEST_GUILESS_MAIN(TestAlsaDeviceNames)
#include "tst_alsa_device_names.moc"
