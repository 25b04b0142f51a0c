// The incoming pane's store: the lines it makes of each event are the dump lines the pane has
// always shown, whether it keeps the port's block or copies the bytes; lines dropped at the
// end of a failed update leave the rest whole; Save Midi In As writes the bytes themselves.
#include "HexText.h"
#include "ReceivedBytes.h"
#include "WorkbenchFakes.h"
#include "midshare.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

namespace {

std::vector<std::uint8_t> Bytes(const QByteArray& hex)
{
    const QByteArray raw = QByteArray::fromHex(hex);
    return {raw.begin(), raw.end()};
}

// A block as the port hands it over: as big as its buffers, filled with count bytes.
std::uint8_t* PortBlock(const std::vector<std::uint8_t>& bytes)
{
    auto* block = static_cast<std::uint8_t*>(AllocBlock(1000));
    std::memcpy(block, bytes.data(), bytes.size());
    return block;
}

QStringList Lines(const TReceivedBytes& store)
{
    QStringList lines;
    for (int i = 0; i < store.LineCount(); ++i)
        lines << store.LineText(i);
    return lines;
}

// What BytesToHexLines makes of the same bytes: the pane's text before it kept bytes.
QStringList TextLines(const std::vector<std::uint8_t>& bytes)
{
    QStringList lines;
    BytesToHexLines(bytes.data(), bytes.size(),
                    [&](const std::string& line) { lines << QString::fromStdString(line); });
    return lines;
}

std::vector<std::uint8_t> Run(int length, std::uint8_t last)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i % 0x80);
    if (length > 0) {
        bytes.front() = 0xF0;
        bytes.back() = last;
    }
    return bytes;
}

} // namespace

class TestReceivedBytes : public QObject
{
    Q_OBJECT

private slots:
    void linesAreTheDumpLines_data()
    {
        QTest::addColumn<std::vector<std::uint8_t>>("bytes");
        QTest::addRow("one message") << Bytes("F07E000601F7");
        QTest::addRow("two messages in one event") << Bytes("F001F7F002F7");
        QTest::addRow("no F7") << Bytes("F00102");
        QTest::addRow("a lone F7") << Bytes("F7");
        QTest::addRow("84 bytes") << Run(84, 0x11);
        QTest::addRow("85 bytes") << Run(85, 0x11);
        QTest::addRow("F7 as the 84th byte") << Run(84, 0xF7);
        QTest::addRow("255 bytes, copied") << Run(255, 0xF7);
        QTest::addRow("256 bytes, kept") << Run(256, 0xF7);
        QTest::addRow("1000 bytes without F7") << Run(1000, 0x22);
    }
    // Kept or copied, an event becomes the lines BytesToHexLines makes of it.
    void linesAreTheDumpLines()
    {
        QFETCH(std::vector<std::uint8_t>, bytes);
        TReceivedBytes kept;
        TReceivedBytes copied;
        const int keptLines = kept.AdoptDump(PortBlock(bytes), bytes.size());
        const int copiedLines = copied.AppendDump(bytes.data(), bytes.size());
        const QStringList expected = TextLines(bytes);
        QCOMPARE(Lines(kept), expected);
        QCOMPARE(Lines(copied), expected);
        QCOMPARE(keptLines, expected.size());
        QCOMPARE(copiedLines, expected.size());
        QCOMPARE(kept.ByteCount(), std::uint64_t(bytes.size()));
        for (int i = 0; i < kept.LineCount(); ++i)
            QCOMPARE(kept.TextLength(i), expected[i].size());
    }

    // Events start lines of their own, also inside one SysEx; short messages are three bytes
    // shown as the short-message line; the order is the order of arrival.
    void eventsFollowOneAnother()
    {
        TReceivedBytes store;
        const auto big = Run(300, 0x33);
        store.AppendShort(0x90, 0x3C, 0x7F);
        (void)store.AdoptDump(PortBlock(big), big.size());
        const auto tail = Bytes("4142F7");
        (void)store.AppendDump(tail.data(), tail.size());
        store.AppendShort(0xC0, 0x05, 0x00);
        QStringList expected{QStringLiteral("90 3C 7F")};
        expected << TextLines(big) << QStringLiteral("41 42 F7 ") << QStringLiteral("C0 05 00");
        QCOMPARE(Lines(store), expected);
        QVERIFY(store.IsShortLine(0));
        QVERIFY(!store.IsShortLine(1));
        QVERIFY(store.IsShortLine(store.LineCount() - 1));
        QCOMPARE(store.ByteCount(), std::uint64_t(3 + 300 + 3 + 3));
        // A part of a line, as a row of the pane draws it.
        QString part;
        store.AppendText(0, 3, 5, part);
        QCOMPARE(part, QStringLiteral("3C"));
    }

    // Lines dropped from the end (an update that failed half-way) leave the rest as it was,
    // and what comes after them follows on.
    void truncateKeepsWhatCameBefore()
    {
        TReceivedBytes store;
        const auto first = Bytes("F00102F7");
        (void)store.AppendDump(first.data(), first.size());
        const auto big = Run(400, 0xF7);
        (void)store.AdoptDump(PortBlock(big), big.size());
        store.AppendShort(0x80, 0x3C, 0x00);
        store.Truncate(1);
        QCOMPARE(Lines(store), QStringList{QStringLiteral("F0 01 02 F7 ")});
        QCOMPARE(store.ByteCount(), std::uint64_t(4));
        store.AppendShort(0x90, 0x40, 0x40);
        QCOMPARE(Lines(store),
                 (QStringList{QStringLiteral("F0 01 02 F7 "), QStringLiteral("90 40 40")}));
        store.Truncate(0);
        QCOMPARE(store.LineCount(), 0);
        QCOMPARE(store.ByteCount(), std::uint64_t(0));
    }

    // A kept block holds no more than its bytes: the store of a capture is about its size.
    void heldBytesAreAboutTheBytes()
    {
        TReceivedBytes store;
        const auto message = Run(1000, 0x44);
        for (int i = 0; i < 1000; ++i)
            (void)store.AdoptDump(PortBlock(message), message.size());
        const auto small = Bytes("F07E7F0601F7");
        for (int i = 0; i < 1000; ++i)
            (void)store.AppendDump(small.data(), small.size());
        const double perByte = double(store.HeldBytes()) / double(store.ByteCount());
        QVERIFY2(perByte < 1.2, qPrintable(QString::number(perByte)));
    }

    void fixedByteKeepsTheText()
    {
        TReceivedBytes store;
        const auto bytes = Bytes("F04110421240000000F7");
        (void)store.AppendDump(bytes.data(), bytes.size());
        store.SetByte(0, 8, 0x40);
        QCOMPARE(store.LineText(0), QStringLiteral("F0 41 10 42 12 40 00 00 40 F7 "));
    }

    void saveWritesTheBytes()
    {
        QTemporaryDir dir;
        TReceivedBytes store;
        TRecordedStatus status;
        const QString name = dir.filePath(QStringLiteral("in.syx"));
        QVERIFY(!SaveReceivedBytes(name, store, status));
        QCOMPARE(status.Text(),
                 QStringLiteral("Nothing was saved: the Midi In pane holds no bytes."));
        QVERIFY(!QFile::exists(name));
        const auto big = Run(700, 0xF7);
        (void)store.AdoptDump(PortBlock(big), big.size());
        store.AppendShort(0x90, 0x3C, 0x7F);
        QVERIFY(SaveReceivedBytes(name, store, status));
        QCOMPARE(status.Text(), name + QStringLiteral(" was saved succesfully."));
        QFile file(name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray expected(reinterpret_cast<const char*>(big.data()), qsizetype(big.size()));
        expected += QByteArray::fromHex("903C7F");
        QCOMPARE(file.readAll(), expected);
    }
};

QTEST_GUILESS_MAIN(TestReceivedBytes)
#include "tst_received_bytes.moc"
