// trevlo-cli inspect and fix-checksums as a user runs them: the real executable, real files.
#include "../cli/CliRunner.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A Roland data set with a bad checksum (41 is right), a note-on between messages, a Yamaha
// bulk dump with a bad checksum (3F is right), an identity reply from a three-byte maker ID,
// and a message cut off at the end of the file.
const QByteArray Dump = QByteArray::fromHex("F04110421240007F0042F7"
                                            "903C7F"
                                            "F043007E000A0102030405060708090A00F7"
                                            "F07E7F0602002033010002000102 0304F7"
                                            "F04110");

// Returns the full path, or an empty string if the file can't be opened or takes fewer bytes than
// given. The QFile closes as the function returns, so a program started afterwards finds the bytes
// on disk.
QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

// The placeholder text keeps a file that can't be opened apart from an empty one, and it can't
// equal a dump that starts with F0.
QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

} // namespace

class TestDumpScanCli : public QObject
{
    Q_OBJECT

private slots:
    void jsonOfASmallFile();
    void textFromStandardInput();
    void fixChecksumsChangesOnlyTheBadOnes();
    void errors_data();
    void errors();

private:
    // One folder serves all the tests of a run, so each test uses file names of its own.
    QTemporaryDir dir_;
};

void TestDumpScanCli::jsonOfASmallFile()
{
    // Offsets add up from the lengths: 11 bytes of Roland data, then 3 of the note at 11, 18 of
    // Yamaha at 14, 17 of the identity reply at 32, and the cut message at 49.
    const QString path = WriteFile(dir_, "dump.syx", Dump);
    const TCliResult result = RunCli({"inspect", path, "--json"});
    // Bad checksums and a cut message are findings, not failures, so the exit code stays 0.
    QCOMPARE(result.ExitCode, 0);
    QCOMPARE(result.Err, QByteArray());
    const QByteArray expected =
        "[\n"
        R"({"index":0,"offset":0,"length":11,"manufacturer":"41","maker":"Roland",)"
        R"("kind":"data-set","checksum":"bad","expected":"41","problems":[]},)"
        "\n"
        R"({"index":1,"offset":11,"length":3,"manufacturer":null,"maker":null,)"
        R"("kind":"other","checksum":"none","expected":null,"problems":[]},)"
        "\n"
        R"({"index":2,"offset":14,"length":18,"manufacturer":"43","maker":"Yamaha",)"
        R"("kind":"bulk-dump","checksum":"bad","expected":"3F","problems":[]},)"
        "\n"
        R"({"index":3,"offset":32,"length":17,"manufacturer":"7E",)"
        R"("maker":"Universal Non-Real-Time","kind":"identity-reply","checksum":"none",)"
        R"("expected":null,"problems":[]},)"
        "\n"
        R"({"index":4,"offset":49,"length":3,"manufacturer":"41","maker":"Roland",)"
        R"("kind":null,"checksum":"none","expected":null,"problems":["no-end"]})"
        "\n]\n";
    QCOMPARE(result.Out, expected);

    // An empty file is valid input: the result is an empty array with no line between the
    // brackets.
    const QString empty = WriteFile(dir_, "empty.syx", {});
    const TCliResult none = RunCli({"inspect", "--json", empty});
    QCOMPARE(none.ExitCode, 0);
    QCOMPARE(none.Out, QByteArray("[]\n"));
}

void TestDumpScanCli::textFromStandardInput()
{
    const TCliResult result = RunCli({"inspect", "-"}, Dump);
    QCOMPARE(result.ExitCode, 0);
    const QList<QByteArray> lines = result.Out.split('\n');
    QCOMPARE(lines.size(), 7); // five messages, the summary, and the empty rest after it
    QVERIFY2(lines[0].contains("41 Roland") && lines[0].contains("checksum bad, expected 41"),
             lines[0].constData());
    QVERIFY2(lines[3].contains("Access Music Electronics (00 20 33)") &&
                 lines[3].contains("version 01 02 03 04"),
             lines[3].constData());
    QVERIFY2(lines[4].contains("problems: no-end"), lines[4].constData());
    // The cut message counts among the four System Exclusive messages and the note-on does not. A
    // bad checksum is counted apart from the problems, so only the cut message makes up the last
    // number.
    QCOMPARE(lines[5], QByteArray("52 bytes, 4 System Exclusive messages, 2 bad checksums, 1 "
                                  "with problems"));
}

void TestDumpScanCli::fixChecksumsChangesOnlyTheBadOnes()
{
    const QString in = WriteFile(dir_, "in.syx", Dump);
    const QString out = dir_.filePath("out.syx");
    const TCliResult result = RunCli({"fix-checksums", in, "-o", out});
    QCOMPARE(result.ExitCode, 0);
    QCOMPARE(result.Out, QByteArray("2 checksums were corrected.\n"));
    QByteArray expected = Dump;
    // The checksum is the byte before F7. In the first message it is byte 9: 40 + 00 + 7F + 00 is
    // 191, 63 over a multiple of 128, and 128 - 63 = 65 = 41 hex.
    expected[9] = '\x41';
    // The Yamaha message starts at offset 14 and its checksum is its byte 16, so it lies at 14 +
    // 16 = 30.
    expected[30] = '\x3F';
    QCOMPARE(ReadFile(out).toHex(' '), expected.toHex(' '));
    // The input file must stay as it was, since the result goes to another file.
    QCOMPARE(ReadFile(in), Dump);

    // To standard output: the bytes alone there, the count on standard error.
    const TCliResult piped = RunCli({"fix-checksums", "-", "-o", "-"}, Dump);
    QCOMPARE(piped.ExitCode, 0);
    QCOMPARE(piped.Out.toHex(' '), expected.toHex(' '));
    QCOMPARE(piped.Err, QByteArray("2 checksums were corrected.\n"));

    // Runs on the file written above, so a second pass must find nothing to correct and copy the
    // bytes unchanged.
    const TCliResult again = RunCli({"fix-checksums", out, "-o", dir_.filePath("again.syx")});
    QCOMPARE(again.Out, QByteArray("0 checksums were corrected.\n"));
    QCOMPARE(ReadFile(dir_.filePath("again.syx")), expected);
}

void TestDumpScanCli::errors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    // Exit code 1 stands for a file that could not be opened, 2 for a command line that is wrong
    // in itself.
    QTest::addRow("missing file") << QStringList{"inspect", "/nonexistent/dump.syx"} << 1
                                  << "Could not open /nonexistent/dump.syx";
    QTest::addRow("a folder") << QStringList{"inspect", "/tmp"} << 1 << "Could not open /tmp";
    // The input comes from standard input and is good, so the output path alone can cause the
    // failure.
    QTest::addRow("fix into a missing folder")
        << QStringList{"fix-checksums", "-", "-o", "/nonexistent/out.syx"} << 1
        << "/nonexistent/out.syx";
    // From here on the arguments are at fault, so the names a and b need not exist.
    QTest::addRow("no file") << QStringList{"inspect"} << 2 << "needs exactly one file";
    QTest::addRow("two files") << QStringList{"inspect", "a", "b"} << 2 << "needs exactly one file";
    QTest::addRow("--json with a value")
        << QStringList{"inspect", "--json=yes", "a"} << 2 << "--json takes no value";
    QTest::addRow("fix without -o") << QStringList{"fix-checksums", "a"} << 2 << "needs -o";
}

void TestDumpScanCli::errors()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    // Dump is offered on standard input in every row, though only a row with "-" as its file asks
    // for it.
    const TCliResult result = RunCli(args, Dump);
    QCOMPARE(result.ExitCode, exitCode);
    QVERIFY2(QString::fromUtf8(result.Err).contains(message), result.Err.constData());
    // A wrong command line must leave standard output empty, so that a pipe behind it gets no half
    // result.
    if (exitCode == 2)
        QCOMPARE(result.Out, QByteArray());
}

QTEST_GUILESS_MAIN(TestDumpScanCli)
#include "tst_dumpscan_cli.moc"
