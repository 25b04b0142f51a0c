// The names the device lists show for JACK ports.
#include "JackPortNames.h"

#include <QtTest>

using trevlo::jack::JackDeviceNames;
using trevlo::jack::JackPortInfo;

// Needed for the two column types of the table below.
Q_DECLARE_METATYPE(std::vector<JackPortInfo>)
Q_DECLARE_METATYPE(std::vector<std::string>)

class TestJackPortNames : public QObject
{
    Q_OBJECT

private slots:
    void namesAreStableAndReadable_data()
    {
        QTest::addColumn<std::vector<JackPortInfo>>("ports");
        QTest::addColumn<std::vector<std::string>>("names");
        using P = std::vector<JackPortInfo>;
        using N = std::vector<std::string>;
        // Each port is given as its full name, whether it is hardware, and its aliases. The flag
        // decides whether an alias may replace the name: this port and the next are not hardware,
        // so they keep theirs.
        QTest::addRow("program port by its full name")
            << P{{"jack_midiseq:out", false, {}}} << N{"jack_midiseq:out"};
        QTest::addRow("program port keeps its name even with aliases")
            << P{{"synth:in", false, {"other:name"}}} << N{"synth:in"};
        QTest::addRow("hardware port by its alias, not its start-order number")
            << P{{"system:midi_capture_1", true, {"alsa_pcm:UM-ONE/midi_capture_1"}}}
            << N{"alsa_pcm:UM-ONE/midi_capture_1"};
        QTest::addRow("hardware port without alias keeps its name")
            << P{{"system:midi_capture_2", true, {}}} << N{"system:midi_capture_2"};
        // The number goes together with its brackets and one space, so "Through [14] (capture)"
        // becomes "Through (capture)" with no gap left.
        QTest::addRow("bridge client numbers left out")
            << P{{"a2j:Midi Through [14] (capture): Midi Through Port-0", false, {}}}
            << N{"a2j:Midi Through (capture): Midi Through Port-0"};
        // Only brackets that hold nothing but digits are removed; letters, an empty pair and the
        // mixed "1b" all stay.
        QTest::addRow("brackets without a number stay")
            << P{{"x:[a] [] [1b]", false, {}}} << N{"x:[a] [] [1b]"};
        // The first port keeps the plain name and the second gets " #2", so the result depends on
        // the order of the ports.
        QTest::addRow("names that collide are told apart in order")
            << P{{"system:midi_capture_1", true, {"UM-ONE"}},
                 {"system:midi_capture_2", true, {"UM-ONE"}}}
            << N{"UM-ONE", "UM-ONE #2"};
    }
    void namesAreStableAndReadable()
    {
        QFETCH(std::vector<JackPortInfo>, ports);
        QFETCH(std::vector<std::string>, names);
        const auto got = JackDeviceNames(ports);
        // A differing count ends the test here, before the loop indexes both lists.
        QCOMPARE(got.size(), names.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            QCOMPARE(QString::fromStdString(got[i]), QString::fromStdString(names[i]));
    }
};

QTEST_APPLESS_MAIN(TestJackPortNames)
#include "tst_jack_port_names.moc"
