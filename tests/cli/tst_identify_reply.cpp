/*
 * Feeds byte strings to ParseIdentityReply and checks whether each is accepted and, if so, how it
 * is decoded. Qt Test runs repliesAreRead once for each row that repliesAreRead_data adds, and the
 * columns are matched by name and type.
 */
#include "Identify.h"

#include <QByteArray>
#include <QTest>

// Identity Replies as devices send them, and messages that only look like one.
class TestIdentifyReply : public QObject
{
    Q_OBJECT

private slots:
    void repliesAreRead_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("reply");
        QTest::addColumn<int>("device");
        QTest::addColumn<QString>("makerId");
        QTest::addColumn<QString>("maker");
        QTest::addColumn<int>("family");
        QTest::addColumn<int>("member");
        QTest::addColumn<QByteArray>("version");

        // Family bytes 19 02 carry seven bits each, low first: 0x19 + (2 << 7) = 25 + 256 = 281.
        QTest::addRow("one-byte maker, family and member low byte first")
            << QByteArray::fromHex("F07E10060241190203000100000 0F7") << true << 0x10 << "41"
            << "Roland" << (0x19 | 0x02 << 7) << 3 << QByteArray::fromHex("01000000");
        // A maker beginning with 00 takes three bytes, so family, member and version sit two bytes
        // later and the message has 17 bytes, not 15.
        QTest::addRow("three-byte maker")
            << QByteArray::fromHex("F07E7F060200202901000200 01020304F7") << true << 0x7F
            << "00 20 29"
            << "Focusrite/Novation" << 1 << 2 << QByteArray::fromHex("01020304");
        QTest::addRow("an identity request")
            << QByteArray::fromHex("F07E7F0601F7") << false << 0 << ""
            << "" << 0 << 0 << QByteArray();
        // The byte missing is the closing F7.
        QTest::addRow("one byte short")
            << QByteArray::fromHex("F07E100602411902030001000000") << false << 0 << ""
            << "" << 0 << 0 << QByteArray();
        // The 81 stands where the first version byte belongs.
        QTest::addRow("a byte above 7F inside")
            << QByteArray::fromHex("F07E10060241190203008100000 0F7") << false << 0 << ""
            << "" << 0 << 0 << QByteArray();
        QTest::addRow("real time instead of non-real time")
            << QByteArray::fromHex("F07F10060241190203000100000 0F7") << false << 0 << ""
            << "" << 0 << 0 << QByteArray();
    }
    void repliesAreRead()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, reply);
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
        const auto read = ParseIdentityReply({data, static_cast<std::size_t>(bytes.size())});
        QCOMPARE(read.has_value(), reply);
        // Rejected rows end here, so their zeros and empty strings are never compared.
        if (!read)
            return;
        QTEST(int(read->DeviceId), "device");
        QTEST(QString::fromStdString(read->MakerId), "makerId");
        QTEST(QString::fromStdString(read->Maker), "maker");
        QTEST(int(read->Family), "family");
        QTEST(int(read->Member), "member");
        // The explicit length 4 is needed: version 01 00 00 00 would otherwise end at its first
        // zero.
        QTEST(QByteArray(reinterpret_cast<const char*>(read->Version), 4), "version");
    }
};

QTEST_GUILESS_MAIN(TestIdentifyReply)
#include "tst_identify_reply.moc"
