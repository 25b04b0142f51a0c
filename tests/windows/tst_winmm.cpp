// The winmm transport on the Windows build: device names from the system's own lists, a
// device that cannot be opened told in words and not opened, and the text conversions its
// callback relies on. (Wine here has no MIDI devices: the lists are the
// system's, whatever they hold.)
#include "DriverService.h"
#include "WinmmText.h"
#include "WinmmTransport.h"

#include <QTest>

#include <windows.h>

#include <mmsystem.h>

using namespace trevlo::winmm;

class TstWinmm : public QObject
{
    Q_OBJECT

private slots:
    void utf16Names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("utf8");
        QTest::addRow("ASCII") << QStringLiteral("Midi Through") << QByteArray("Midi Through");
        QTest::addRow("Latin") << QString::fromUtf8("Ünïcode")
                               << QByteArray("\xC3\x9Cn\xC3\xAF"
                                             "code");
        QTest::addRow("outside the BMP")
            << QString::fromUtf8("\xF0\x9D\x84\x9E") << QByteArray("\xF0\x9D\x84\x9E");
        QTest::addRow("unpaired surrogate") << QString(QChar(0xD800)) << QByteArray("\xEF\xBF\xBD");
        QTest::addRow("stops at the zero")
            << QStringLiteral("ab") + QChar(0) + QStringLiteral("cd") << QByteArray("ab");
    }
    void utf16Names()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, utf8);
        const std::u16string_view text(reinterpret_cast<const char16_t*>(name.utf16()),
                                       std::size_t(name.size()));
        QCOMPARE(QByteArray::fromStdString(Utf8FromUtf16(text)), utf8);
    }

    // The transport lists what winmm lists, one port per device, in winmm's order.
    void listsTheSystemsDevices()
    {
        auto transport = CreateWinmmTransport();
        QCOMPARE(transport->Kind(), std::string_view("Windows"));
        QCOMPARE(transport->Inputs().size(), std::size_t(midiInGetNumDevs()));
        QCOMPARE(transport->Outputs().size(), std::size_t(midiOutGetNumDevs()));
        for (const auto& port : transport->Outputs())
            QVERIFY2(!port.name.empty() && !port.own, port.key.c_str());
    }

    // A device that is not there is refused with a sentence, never opened half.
    void missingDeviceIsNotOpened()
    {
        auto transport = CreateWinmmTransport();
        const midisvc::TransportPort ghost{"No Such Synth", "7", false};
        std::string error;
        QVERIFY(!transport->OpenOutput(ghost, error));
        QCOMPARE(QString::fromStdString(error),
                 QStringLiteral("The MIDI output device \"No Such Synth\" is gone."));
    }

    // Through the whole service: the Loopback is device 0 in both directions, the winmm
    // devices follow, and the mapper (-1) is there for output.
    void serviceNumbersLoopbackFirst()
    {
        midisvc::DriverService service;
        service.Register(midisvc::DriverSlot::Winmm, CreateWinmmTransport());
        QCOMPARE(service.InGetNumDevs(), 1 + midiInGetNumDevs());
        QCOMPARE(service.OutGetNumDevs(), 1 + midiOutGetNumDevs());
        midisvc::MIDIOUTCAPS caps;
        QCOMPARE(service.OutGetDevCaps(0, caps), midisvc::MMRESULT{0});
        QCOMPARE(QString::fromStdString(caps.szPname), QStringLiteral("Loopback"));
        // winmm's own macros hide the service's names here: -1 is the mapper, 0 no error.
        QCOMPARE(service.OutGetDevCaps(-1, caps), midisvc::MMRESULT{0});
    }
};

QTEST_GUILESS_MAIN(TstWinmm)
#include "tst_winmm.moc"
