// How send and query cut an input into the messages they put on the wire: what a file holds
// goes out in order and complete, in pieces no longer than the limits.

#include "ByteSource.h"
#include "Outgoing.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestOutgoing : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir Dir_;

    QString WriteFile(const QString& name, const QByteArray& bytes) const
    {
        QFile file(Dir_.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(file.fileName()));
        return file.fileName();
    }

    struct TCut
    {
        QByteArray All;
        QList<qsizetype> Sizes;
        QList<bool> Long;
    };

    static TCut Cut(TOutgoing& outgoing)
    {
        TCut cut;
        TOutgoingMessage message;
        while (outgoing.Next(message)) {
            cut.All.append(reinterpret_cast<const char*>(message.Bytes.data()),
                           static_cast<qsizetype>(message.Bytes.size()));
            cut.Sizes.append(static_cast<qsizetype>(message.Bytes.size()));
            cut.Long.append(message.Long);
        }
        return cut;
    }

private slots:
    // A run of channel messages is cut where it reaches the length of one long message, also
    // in the middle of its running status, and the rest follows with every byte; the blocks
    // the file is read in (1 MiB) cut nothing.
    void longRunsAndDumpsGoOutWhole_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<qsizetype>>("sizes");
        QTest::addColumn<QList<bool>>("isLong");
        QByteArray running = QByteArray::fromHex("F07EF790");
        for (int i = 0; i < 100000; ++i)
            running += QByteArray::fromHex("407F");
        QTest::addRow("running status over 200,000 bytes")
            << running << QList<qsizetype>{3, 65535, 65535, 65535, 3396}
            << QList<bool>{true, true, true, true, true};
        QByteArray dump(3 << 20, char(0x11));
        dump[0] = char(0xF0);
        dump[dump.size() - 1] = char(0xF7);
        QTest::addRow("a 3 MiB SysEx across read blocks")
            << (QByteArray::fromHex("C005") + dump) << QList<qsizetype>{2, 3 << 20}
            << QList<bool>{false, true};
    }
    void longRunsAndDumpsGoOutWhole()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<qsizetype>, sizes);
        QFETCH(QList<bool>, isLong);
        TOutgoing outgoing = TOutgoing::FromFiles({WriteFile("run.syx", bytes).toStdString()});
        QCOMPARE(outgoing.KnownTotal(), static_cast<std::uint64_t>(bytes.size()));
        const TCut cut = Cut(outgoing);
        QCOMPARE(cut.All.size(), bytes.size());
        QVERIFY(cut.All == bytes);
        QCOMPARE(cut.Sizes, sizes);
        QCOMPARE(cut.Long, isLong);
        QCOMPARE(outgoing.Check().LeftOut().Total(), std::uint64_t{0});
        QCOMPARE(outgoing.Check().AddedF7s(), std::uint64_t{0});
    }

    // Each file is a dump of its own: a SysEx left open at the end of one is ended there and
    // does not swallow the next file's first bytes; a program change whose data byte the file
    // never gives goes nowhere (sent alone, it would reach the far end with a 00 of ours).
    void aSysExOpenAtTheEndOfAFileEndsThere()
    {
        const std::string first = WriteFile("a.syx", QByteArray::fromHex("F00102")).toStdString();
        const std::string second =
            WriteFile("b.syx", QByteArray::fromHex("0304F7C0")).toStdString();
        const std::string third = WriteFile("c.syx", QByteArray::fromHex("05C006")).toStdString();
        TOutgoing outgoing = TOutgoing::FromFiles({first, second, third});
        const TCut cut = Cut(outgoing);
        QCOMPARE(cut.All, QByteArray::fromHex("F00102F7 C006"));
        QCOMPARE(cut.Sizes, (QList<qsizetype>{4, 2}));
        QCOMPARE(cut.Long, (QList<bool>{true, false}));
        QCOMPARE(outgoing.Check().AddedF7s(), std::uint64_t{1});
        QCOMPARE(outgoing.Check().LeftOut().DataBytes, std::uint64_t{3});
        QCOMPARE(outgoing.Check().LeftOut().StrayF7s, std::uint64_t{1});
        QCOMPARE(outgoing.Check().LeftOut().Unfinished, std::uint64_t{1});
    }

    // The data bytes a message takes after its status byte, and no more; real-time bytes
    // anywhere, also inside a SysEx.
    void statusBytesDecideWhichDataBytesAreKept_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<int>("skipped");
        QTest::addRow("song position takes two")
            << QByteArray::fromHex("F2010203") << QByteArray::fromHex("F20102") << 1;
        QTest::addRow("time code and song select take one")
            << QByteArray::fromHex("F10102F30405") << QByteArray::fromHex("F101F304") << 2;
        QTest::addRow("tune request takes none")
            << QByteArray::fromHex("F601") << QByteArray::fromHex("F6") << 1;
        QTest::addRow("system common ends running status")
            << QByteArray::fromHex("904040F64040") << QByteArray::fromHex("904040F6") << 2;
        QTest::addRow("real time inside a SysEx and a run")
            << QByteArray::fromHex("F001F802F7 90F84040")
            << QByteArray::fromHex("F001F802F7 90F84040") << 0;
        QTest::addRow("a SysEx ends running status")
            << QByteArray::fromHex("904040F07EF74040") << QByteArray::fromHex("904040F07EF7") << 2;
        QTest::addRow("undefined F9 and FD go nowhere")
            << QByteArray::fromHex("F001F902F7 FD903C7F") << QByteArray::fromHex("F00102F7 903C7F")
            << 2;
        QTest::addRow("a message cut short by the next")
            << QByteArray::fromHex("903CC005") << QByteArray::fromHex("C005") << 2;
        QTest::addRow("F4 ends a SysEx, which gets its F7")
            << QByteArray::fromHex("F001F402F7") << QByteArray::fromHex("F001F7") << 3;
    }
    void statusBytesDecideWhichDataBytesAreKept()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, sent);
        QFETCH(int, skipped);
        TOutgoing outgoing = TOutgoing::FromFiles({WriteFile("s.syx", input).toStdString()});
        QCOMPARE(Cut(outgoing).All, sent);
        QCOMPARE(outgoing.Check().LeftOut().Total(), static_cast<std::uint64_t>(skipped));
    }

    void aMissingFileFailsBeforeAnythingIsRead()
    {
        const std::string good = WriteFile("good.syx", QByteArray::fromHex("F001F7")).toStdString();
        const std::string missing = Dir_.filePath("missing.syx").toStdString();
        try {
            (void)TOutgoing::FromFiles({good, missing});
            QFAIL("no error for a missing file");
        } catch (const EByteSourceError& error) {
            QCOMPARE(QString::fromStdString(error.Message()),
                     QString::fromStdString("Could not open " + missing +
                                            " (No such file or directory)"));
        }
    }
};

QTEST_GUILESS_MAIN(TestOutgoing)
#include "tst_outgoing.moc"
