// On a machine without the ALSA sequencer (no /dev/snd/seq) the driver contributes nothing,
// says nothing on the terminal, and does not even load libasound's configuration.
#include "AlsaSequencer.h"
#include "AlsaTransport.h"
#include "DriverService.h"

#include <QtTest>

#include <alsa/asoundlib.h>

#include <cstdio>
#include <unistd.h>

class TestAlsaNoSequencer : public QObject
{
    Q_OBJECT
private slots:
    void opensNothingSilently();
    void contributesNoDevice();
};

void TestAlsaNoSequencer::opensNothingSilently()
{
    if (QFile::exists("/dev/snd/seq"))
        QSKIP("this machine has an ALSA sequencer");

    // Everything written to the process's stderr while the driver looks for the sequencer.
    std::FILE* capture = std::tmpfile();
    QVERIFY(capture);
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    QVERIFY(saved >= 0);
    QVERIFY(dup2(fileno(capture), STDERR_FILENO) >= 0);
    auto seq = trevlo::alsa::AlsaSequencer::Open("Trevlo");
    auto again = trevlo::alsa::AlsaSequencer::Open("Trevlo");
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::rewind(capture);
    QByteArray printed;
    char buf[256];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, capture)) > 0;)
        printed.append(buf, static_cast<qsizetype>(n));
    std::fclose(capture);

    QVERIFY2(!seq && !again, "a sequencer was opened where none exists");
    QVERIFY2(printed.isEmpty(), "printed: " + printed);
    // libasound parses its configuration files at the first open; none happened.
    QVERIFY2(snd_config == nullptr, "libasound's configuration was loaded");
}

void TestAlsaNoSequencer::contributesNoDevice()
{
    if (QFile::exists("/dev/snd/seq"))
        QSKIP("this machine has an ALSA sequencer");
    midisvc::DriverService service;
    const std::uint32_t inputs = service.InGetNumDevs();
    const std::uint32_t outputs = service.OutGetNumDevs();
    auto alsa = trevlo::alsa::CreateAlsaTransport();
    QVERIFY(!alsa);
    service.Register(midisvc::DriverSlot::Alsa, std::move(alsa));
    // Only the Loopback's devices, as before.
    QCOMPARE(service.InGetNumDevs(), inputs);
    QCOMPARE(service.OutGetNumDevs(), outputs);
}

QTEST_GUILESS_MAIN(TestAlsaNoSequencer)
#include "tst_alsa_no_sequencer.moc"
