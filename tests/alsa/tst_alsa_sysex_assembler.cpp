// Reassembly of System Exclusive messages from the sequencer's pieces: whole messages pass in
// order, and a message that lost its beginning or end is reported broken, never passed on
// as if it were whole.
#include "AlsaSysexAssembler.h"

#include <QtTest>

#include <string>
#include <vector>

using trevlo::alsa::AlsaInputSink;
using trevlo::alsa::AlsaSysexAssembler;

namespace {

// Writes what the assembler hands on as text: "<bytes>" for a piece, "|" after the piece that
// ends a message, "!" for a broken message, "?" for lost events, "s:<status>" for others.
class RecordingSink : public AlsaInputSink
{
public:
    std::string Log;
    void ShortReceived(const std::uint8_t* message, std::size_t, TimePoint) noexcept override
    {
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "s" + a temporary.
        Log += 's';
        Log += QByteArray::number(message[0], 16).toUpper().toStdString();
        Log += ' ';
    }
    void SysexReceived(const std::uint8_t* data, std::size_t length, bool last,
                       TimePoint) noexcept override
    {
        Log += QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(length))
                   .toHex()
                   .toUpper()
                   .toStdString();
        Log += last ? "| " : " ";
    }
    void SysexBroken(TimePoint) noexcept override { Log += "! "; }
    void EventsLost(TimePoint) noexcept override { Log += "? "; }
    void SourceGone() noexcept override { Log += "x "; }
};

} // namespace

class TestAlsaSysexAssembler : public QObject
{
    Q_OBJECT
private slots:
    void reassembles_data();
    void reassembles();
    void aCutBySenderIsToldApartFromALoss();
};

// Each step: "p:<hex>" a SysEx piece, "m:<hex status>" another message, "o" an overflow.
void TestAlsaSysexAssembler::reassembles_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("expected");

    QTest::addRow("whole message in one piece") << QStringList{"p:F00102F7"} << "F00102F7| ";
    QTest::addRow("message in three pieces")
        << QStringList{"p:F001", "p:0203", "p:04F7"} << "F001 0203 04F7| ";
    QTest::addRow("two messages in one piece")
        << QStringList{"p:F001F7F002F7"} << "F001F7| F002F7| ";
    QTest::addRow("overflow in the middle breaks the message and skips its rest")
        << QStringList{"p:F001", "o", "p:0203", "p:04F7", "p:F009F7"} << "F001 ! F009F7| ";
    QTest::addRow("overflow between messages is a loss of other events")
        << QStringList{"p:F001F7", "o", "p:F002F7"} << "F001F7| ? F002F7| ";
    QTest::addRow("overflow between messages skips a tail that follows")
        << QStringList{"o", "p:0203F7", "p:F002F7"} << "? F002F7| ";
    QTest::addRow("a tail without its beginning is broken, reported once")
        << QStringList{"p:0102", "p:03F7", "p:F004F7"} << "! F004F7| ";
    QTest::addRow("a new F0 before F7 breaks the old message")
        << QStringList{"p:F00102", "p:F003F7"} << "F00102 ! F003F7| ";
    QTest::addRow("real-time messages inside a SysEx do not break it")
        << QStringList{"p:F001", "m:F8", "m:FE", "p:02F7"} << "F001 02F7| ";
    QTest::addRow("a channel message inside a SysEx breaks it")
        << QStringList{"p:F001", "m:90", "p:02F7"} << "F001 ! ";
    QTest::addRow("a lone F7 piece ends the message in progress")
        << QStringList{"p:F00102", "p:F7"} << "F00102 F7| ";
}

void TestAlsaSysexAssembler::reassembles()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, expected);
    RecordingSink sink;
    AlsaSysexAssembler assembler(sink);
    for (const QString& step : steps) {
        if (step == "o") {
            assembler.Overflow({});
        } else if (step.startsWith("p:")) {
            const QByteArray bytes = QByteArray::fromHex(step.mid(2).toLatin1());
            assembler.Piece(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                            static_cast<std::size_t>(bytes.size()), {});
        } else {
            const auto status = static_cast<std::uint8_t>(step.mid(2).toUInt(nullptr, 16));
            assembler.OtherMessage(status, {});
        }
    }
    QCOMPARE(QString::fromStdString(sink.Log), expected);
}

// A sink that hands the bytes on hears of a SysEx the sender ended early as a cut, which the
// next bytes show anyway, and only of a real loss as broken.
void TestAlsaSysexAssembler::aCutBySenderIsToldApartFromALoss()
{
    struct CutSink : RecordingSink
    {
        void SysexCut(TimePoint) noexcept override { Log += "c "; }
    } sink;
    AlsaSysexAssembler assembler(sink);
    const auto piece = [&](const char* hex) {
        const QByteArray bytes = QByteArray::fromHex(hex);
        assembler.Piece(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                        static_cast<std::size_t>(bytes.size()), {});
    };
    piece("F001");
    piece("F002"); // a new F0
    assembler.OtherMessage(0x90, {});
    piece("03F7"); // the rest of the cut message: skipped
    piece("F004");
    assembler.Overflow({});
    QCOMPARE(QString::fromStdString(sink.Log), QString("F001 c F002 c F004 ! "));
}

QTEST_GUILESS_MAIN(TestAlsaSysexAssembler)
#include "tst_alsa_sysex_assembler.moc"
