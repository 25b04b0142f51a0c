/*
 * Checks that SysEx bytes handed over with a time in milliseconds are gathered into dumps and
 * written as .syx files named by date, time and first message. Take feeds bytes, Poll closes a
 * dump once the pause has passed, and Flush closes it at once; both return the path of the file
 * written, or an empty string. The times are plain numbers passed in by the test, so no case has
 * to wait for a real pause.
 */
#include "DumpFolder.h"
#include "Exception.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

void Take(TDumpFolder& folder, const char* hex, std::int64_t ms)
{
    const QByteArray bytes = QByteArray::fromHex(hex);
    folder.Take(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                static_cast<std::size_t>(bytes.size()), ms);
}

QByteArray Read(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives a text that is no hex, so it can never pass for an empty
    // file or match expected bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll().toHex().toUpper() : "<missing>";
}

} // namespace

class TestDumpFolder : public QObject
{
    Q_OBJECT

private slots:
    void namesAreSafeForAnyFileSystem_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("safe");
        QTest::addRow("plain") << "Roland data-set"
                               << "Roland data-set";
        QTest::addRow("slash and backslash") << "AKAI/Pro\\x"
                                             << "AKAI_Pro_x";
        // Each refused character becomes one underscore, so the five after the c give five in a
        // row.
        QTest::addRow("characters Windows refuses") << "a:b*c?\"<>|"
                                                    << "a_b_c_____";
        QTest::addRow("control characters") << QString("a\nb\tc") << "a_b_c";
        QTest::addRow("a leading dot would hide it") << "..hidden"
                                                     << "hidden";
        // Dots and blanks are taken away rather than replaced, and a name must not end up empty,
        // hence the fixed word.
        QTest::addRow("nothing left") << " .. "
                                      << "dump";
    }
    void namesAreSafeForAnyFileSystem()
    {
        QFETCH(QString, text);
        QTEST(SafeFileNamePart(text), "safe");
    }

    void stemNamesTheTimeAndTheFirstMessage()
    {
        const QDateTime when(QDate(2026, 12, 30), QTime(20, 15, 3));
        const QByteArray roland = QByteArray::fromHex("F04110421240007F0041F7");
        QCOMPARE(DumpFileStem(when, {roland.begin(), roland.end()}),
                 QStringLiteral("2026-12-30 20-15-03 Roland data-set"));
        // Only the time and the space after it are pinned here; the wording for this message is
        // left open.
        const QByteArray unknown = QByteArray::fromHex("F07D0102F7");
        QVERIFY(DumpFileStem(when, {unknown.begin(), unknown.end()})
                    .startsWith("2026-12-30 20-15-03 "));
    }

    // A dump ends after a pause longer than the gap; what is not SysEx is in no dump; a file
    // of the same name is never replaced.
    void dumpsEndAtTheGapAndNeverOverwrite()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        TDumpFolder folder(dir.path(), 500);
        Take(folder, "F04301", 0);
        Take(folder, "F8", 100); // a clock byte inside the SysEx is not its data
        Take(folder, "02F7", 200);
        Take(folder, "903C40", 300);   // a note between the messages
        Take(folder, "F04302F7", 600); // 400 ms after the last: the same dump
        // The last bytes came at 600, so 1100 is a pause of exactly 500 ms, which does not yet end
        // the dump; 1101 does.
        QCOMPARE(folder.Poll(1100), QString());
        const QString first = folder.Poll(1101);
        QVERIFY(!first.isEmpty());
        QCOMPARE(Read(first), QByteArray("F0430102F7F04302F7"));
        QVERIFY(!folder.CutShort());

        // The same stem again (same second, same maker): " 2", then " 3".
        Take(folder, "F04303F7", 1200);
        const QString second = folder.Flush();
        Take(folder, "F04304F7", 1300);
        const QString third = folder.Flush();
        // Nineteen characters are the date and time, as in "2026-12-30 20-15-03". The stem follows
        // the real clock, so the numbered names are expected only if both files fell in one
        // second.
        if (QFileInfo(first).completeBaseName().left(19) ==
            QFileInfo(second).completeBaseName().left(19)) {
            QCOMPARE(second, QString(first).replace(".syx", " 2.syx"));
            QCOMPARE(third, QString(first).replace(".syx", " 3.syx"));
        }
        QCOMPARE(Read(first), QByteArray("F0430102F7F04302F7"));
        QCOMPARE(Read(second), QByteArray("F04303F7"));
        QCOMPARE(Read(third), QByteArray("F04304F7"));
        QCOMPARE(folder.FilesWritten(), std::size_t(3));
        // With nothing gathered since the last file, Flush writes none.
        QCOMPARE(folder.Flush(), QString());

        // A SysEx that never ends is written as it came, and said.
        Take(folder, "F04305", 2000);
        QVERIFY(!folder.Poll(2600).isEmpty());
        QVERIFY(folder.CutShort());
    }

    void aMissingFolderIsRefused()
    {
        // Stays empty if the constructor does not throw, and the comparison below then fails.
        QString error;
        try {
            TDumpFolder folder("/nonexistent/dumps", 1000);
        } catch (const Exception& e) {
            error = QString::fromStdString(e.Message());
        }
        QCOMPARE(error,
                 QStringLiteral("There is no folder /nonexistent/dumps to write the dumps to."));
    }
};

QTEST_GUILESS_MAIN(TestDumpFolder)
#include "tst_dumpfolder.moc"
