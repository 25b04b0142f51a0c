// Third-party peers that no one here wrote, over the real JACK server: python3-mido (over
// RtMidi's JACK API), jack_midi_dump and jack_midiseq.
#include "JackTestPorts.h"

#include <QCoreApplication>
#include <QProcess>

namespace {

// An absolute path, so PATH plays no part: mido has to be installed for this interpreter.
const QString Python = "/usr/bin/python3";
const QString Dir = TREVLO_JACK_TEST_DIR;

// Upper-case pairs with single spaces, such as "90 3C 64": the form in which the lines from
// mido_receive.py are compared.
QString Hex(const Bytes& bytes)
{
    QStringList parts;
    for (const auto b : bytes)
        parts << QString::asprintf("%02X", b);
    return parts.join(' ');
}

// The bytes of one jack_midi_dump line ("   0: f0 01 02 f7" or "   0: 90 3c 64 note on ...").
Bytes DumpLineBytes(const QString& line)
{
    Bytes bytes;
    const int colon = line.indexOf(':');
    if (colon < 0)
        return bytes;
    for (const auto& token : line.mid(colon + 1).split(' ', Qt::SkipEmptyParts)) {
        bool ok = false;
        const int value = token.toInt(&ok, 16);
        // The first token that is not a two-digit hex number ends the bytes: in "0: 90 3c 64 note
        // on" the word "note" stops it after three. A line with no such token after its colon
        // gives an empty result, which the caller skips.
        if (token.size() != 2 || !ok)
            break;
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return bytes;
}

// Polls with qWaitFor, which keeps the event loop running meanwhile. A process that failed to
// start counts as finished too, so callers also check its exit code or its output.
bool WaitFinished(QProcess& process, int ms = 90000)
{
    return QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, ms);
}

// Reading takes the text away from the process, so it is appended to the caller's buffer and the
// search covers the whole buffer; a match may span two reads. On a timeout the buffer still holds
// what came, for the failure message.
bool WaitForOutput(QProcess& process, QByteArray& output, const QByteArray& text, int ms = 30000)
{
    return QTest::qWaitFor(
        [&] {
            output += process.readAllStandardOutput();
            return output.contains(text);
        },
        ms);
}

} // namespace

// A failed QVERIFY returns from the test at once. The peers are local QProcess objects whose
// destructor kills a process still running, and cleanup() closes our ports, so the next test
// starts afresh either way.
class TestJackPeers : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<JackTestPorts> ports;

private slots:
    void init() { ports = std::make_unique<JackTestPorts>("TrevloPeers"); }
    void cleanup()
    {
        // Runs after each test, whichever ports it opened: some open only the input or only the
        // output.
        ports->input.Stop();
        ports->input.Close();
        ports->output.Close();
        ports.reset();
    }

    void midoSendsSysexAndNotesIntoTrevloInput()
    {
        QVERIFY(ports->OpenInputNamed(ports->OwnInput()));
        QProcess mido;
        // The size given to the script has to match the SysexOf(20000) that the result is compared
        // with.
        mido.start(Python, {Dir + "/mido_send.py",
                            QString::fromStdString(ports->PortName(ports->OwnInput())), "20000"});
        QVERIFY(WaitFinished(mido));
        QCOMPARE(mido.exitCode(), 0);
        QVERIFY2(mido.readAllStandardOutput().contains("sent"), mido.readAllStandardError());
        QVERIFY2(
            QTest::qWaitFor(
                [&] { return ports->ShortCount() >= 2 && ports->LongByteCount() >= 20000; }, 30000),
            qPrintable(QString("%1 short, %2 long bytes")
                           .arg(ports->ShortCount())
                           .arg(ports->LongByteCount())));
        // The wait above ends as soon as enough has arrived. This pause lets a surplus event come
        // in as well, so that the exact comparisons below can catch it.
        QTest::qWait(100);
        // The status is the lowest byte: 0x643C90 is the note on 90 3C 64, and 0x003C80 the note
        // off 80 3C 00.
        QCOMPARE(ports->received.front().shortMessage, 0x643C90u);
        QCOMPARE(ports->received.back().shortMessage, 0x003C80u);
        QCOMPARE(ports->ShortCount(), std::size_t(2));
        QVERIFY2(ports->LongBytes() == SysexOf(20000), "the SysEx differs");
        QCOMPARE(ports->queueFull, 0);
    }

    void midoReceivesExactlyWhatTrevloSends()
    {
        QVERIFY(ports->OpenOutputNamed(ports->OwnOutput()));
        QProcess mido;
        // The four messages are the note on, the two SysEx and the note off.
        mido.start(Python, {Dir + "/mido_receive.py",
                            QString::fromStdString(ports->PortName(ports->OwnOutput())), "4"});
        QByteArray output;
        QVERIFY2(WaitForOutput(mido, output, "ready"), mido.readAllStandardError());
        const Bytes small = SysexOf(12);
        const Bytes large = SysexOf(20000);
        ports->output.SendShort(0x90, 0x3C, 0x64);
        ports->output.SendLong(small.data(), static_cast<std::uint16_t>(small.size()));
        ports->SendLongInPieces(large, 7000); // one SysEx over three long messages
        // RtMidi hands a message to Python on its JACK thread, and what arrives while that
        // takes long is lost to it: the note goes once mido has shown the SysEx.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         // WaitForOutput may already have read lines past "ready", so the same
                         // buffer is continued. Four line ends mean "ready", the note on and both
                         // SysEx.
                         output += mido.readAllStandardOutput();
                         return output.count('\n') >= 4;
                     },
                     30000),
                 output.left(200).constData());
        ports->output.SendShort(0x80, 0x3C, 0x00);
        QVERIFY(WaitFinished(mido));
        output += mido.readAllStandardOutput();
        const QStringList lines = QString::fromLatin1(output).split('\n', Qt::SkipEmptyParts);
        const QStringList expected = {"ready", "90 3C 64", Hex(small), Hex(large), "80 3C 00"};
        QStringList seen;
        // Shortened for the failure message, as the line for the large SysEx alone has 59999
        // characters.
        for (const auto& line : lines)
            seen << QString("%1 characters: %2 ... %3")
                        .arg(line.size())
                        .arg(line.left(8), line.right(8));
        // Has to come before the loop, which indexes both lists by the same number.
        QVERIFY2(lines.size() == expected.size(), qPrintable(seen.join("; ")));
        for (int i = 0; i < lines.size(); ++i)
            QVERIFY2(lines[i].trimmed() == expected[i],
                     qPrintable(QString("line %1 differs (%2 characters, expected %3)")
                                    .arg(i)
                                    .arg(lines[i].size())
                                    .arg(expected[i].size())));
    }

    void jackMidiDumpShowsWhatTrevloSends()
    {
        QVERIFY(ports->OpenOutputNamed(ports->OwnOutput()));
        QProcess dump;
        // Into a pipe, the C library would hold output back in blocks. With -oL each line comes
        // out as it is printed, so the note can be seen while the program still runs and nothing
        // awaited is lost when it is killed.
        dump.start("stdbuf", {"-oL", "jack_midi_dump", "trevlo-test-dump"});
        QVERIFY(QTest::qWaitFor([&] { return !ports->patch.Ports("trevlo-test-dump:").empty(); },
                                30000));
        const std::string dumpPort = ports->patch.Ports("trevlo-test-dump:").front();
        // Its port exists before the client runs, and only then takes connections.
        QVERIFY(QTest::qWaitFor(
            [&] { return ports->patch.Connect(ports->PortName(ports->OwnOutput()), dumpPort); },
            30000));
        QTest::qWait(100); // connections take effect between periods
        const Bytes sysex = SysexOf(10000);
        ports->SendLongInPieces(sysex, 3000);
        // Sent last as an end mark: once the dump shows it, the SysEx before it has been shown
        // too.
        ports->output.SendShort(0x90, 0x3C, 0x64);
        QByteArray output;
        const bool seen = WaitForOutput(dump, output, "90 3c 64");
        dump.kill();
        dump.waitForFinished(5000);
        // Checked only after the kill, so the dump is stopped whether or not the note was seen.
        QVERIFY2(seen, output.right(300).constData());
        Bytes shown;
        int events = 0;
        for (const auto& line : QString::fromLatin1(output).split('\n', Qt::SkipEmptyParts)) {
            const Bytes bytes = DumpLineBytes(line);
            if (bytes.empty())
                continue;
            QVERIFY2(bytes.size() <= 4096, qPrintable(QString::number(bytes.size())));
            // The events are joined into one stream, so the comparison does not depend on where
            // the SysEx was divided.
            shown.insert(shown.end(), bytes.begin(), bytes.end());
            ++events;
        }
        Bytes expected = sysex;
        expected.insert(expected.end(), {0x90, 0x3C, 0x64});
        QVERIFY2(shown == expected,
                 qPrintable(QString("%1 bytes shown in %2 events").arg(shown.size()).arg(events)));
        // With at most 4096 bytes to an event, 10000 bytes need at least three, and the note makes
        // four.
        QVERIFY(events >= 4); // the SysEx went in pieces that jack_midi_dump shows
    }

    // A second instance is given another client name by the server, yet lists its own ports
    // by the names of the first, so the settings both keep find them; the JACK port of each
    // has that name too, and each sees the other's by its path.
    void aSecondInstanceNamesItsPortsAsTheFirst()
    {
        // Opened first so that the first instance has a port on the server for the second to find.
        QVERIFY(ports->OpenInputNamed(ports->OwnInput()));
        auto second = trevlo::jack::CreateJackTransport("TrevloPeers");
        std::vector<midisvc::TransportPort> outputs;
        // Asked again until something is listed, because front() below needs a list that is not
        // empty.
        QVERIFY(QTest::qWaitFor(
            [&] {
                outputs = second->Outputs();
                return !outputs.empty();
            },
            20000));
        QCOMPARE(QString::fromStdString(outputs.front().name), QString("TrevloPeers Output"));
        QVERIFY(outputs.front().own);
        QCOMPARE(QString::fromStdString(second->Inputs().front().name),
                 QString("TrevloPeers Input"));
        // An input of another client is a place to send to, so it is looked for among the outputs,
        // under its full "client:port" path.
        auto hasName = [&](const std::string& name) {
            return std::any_of(outputs.begin(), outputs.end(),
                               [&](const auto& port) { return port.name == name; });
        };
        QVERIFY(hasName("TrevloPeers:TrevloPeers Input"));

        std::string error;
        const auto output = second->OpenOutput(outputs.front(), error);
        QVERIFY2(output, error.c_str());
        std::vector<std::string> theirs;
        // The dash keeps out the first instance, whose ports begin with "TrevloPeers:". Cutting at
        // the colon drops the client name the server chose. The exact comparison also shows that
        // the second has opened no input port.
        for (const auto& name : ports->patch.Ports("^TrevloPeers-"))
            theirs.push_back(name.substr(name.find(':')));
        QCOMPARE(theirs, std::vector<std::string>{":TrevloPeers Output"});
    }

    void otherProgramsPortsAreListedByName()
    {
        QProcess seq;
        // Loops over 24000 frames, with note 60 at frame 0 for 8000 frames, until it is killed.
        seq.start("jack_midiseq", {"trevlo-test-seq", "24000", "0", "60", "8000"});
        QProcess mido;
        mido.start(Python, {Dir + "/mido_receive.py", "trevlo-test-sink", "1", "--virtual"});
        QByteArray output;
        QVERIFY2(WaitForOutput(mido, output, "ready"), mido.readAllStandardError());
        QVERIFY(QTest::qWaitFor([&] { return !ports->patch.Ports("trevlo-test-seq:").empty(); },
                                30000));
        // Taken only now that both peers are known to have their ports. Directions swap: the
        // sequencer's output is an input for us, and mido's input an output.
        const auto inputs = JackTestPorts::InputNames();
        const auto outputs = JackTestPorts::OutputNames();
        auto has = [](const std::vector<std::string>& names, const std::string& name) {
            return std::find(names.begin(), names.end(), name) != names.end();
        };
        QVERIFY(has(inputs, "Loopback"));
        QVERIFY(has(inputs, ports->OwnInput()));
        QVERIFY(has(inputs, "trevlo-test-seq:out"));
        QVERIFY(has(outputs, ports->OwnOutput()));
        QVERIFY(has(outputs, "RtMidiIn Client:trevlo-test-sink"));
        QCOMPARE(QString::fromStdString(inputs.front()), QString("Loopback"));

        // The mapper forwards to the first output of another program, here mido's.
        midisvc::MIDIOUTCAPS caps;
        QCOMPARE(midisvc::midiOutGetDevCaps(midisvc::MIDI_MAPPER, caps), 0u);
        QCOMPARE(QString::fromStdString(caps.szPname), QString("Midi-Mapper"));
        ports->output.SetDeviceID(midisvc::MIDI_MAPPER);
        QVERIFY(ports->output.Open());
        // Leaves time for the connection to take effect, since mido waits for this one note and
        // would not end without it.
        QTest::qWait(200);
        ports->output.SendShort(0x90, 0x3C, 0x64);
        QVERIFY(WaitFinished(mido, 30000));
        output += mido.readAllStandardOutput();
        QVERIFY2(output.contains("90 3C 64"), output.constData());
        seq.kill();
        seq.waitForFinished(5000);
    }
};

QTEST_GUILESS_MAIN(TestJackPeers)
#include "tst_jack_peers.moc"
