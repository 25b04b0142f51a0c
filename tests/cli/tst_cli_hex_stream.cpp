// trevlo-cli hex and unhex read their input in blocks: on a file many blocks long, with lines
// that leave the usual path here and there, they give what the whole file gives line by line.
#include "CliRunner.h"
#include "HexText.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The bytes of the whole text, each line decoded from UTF-8 and parsed on its grid.
QByteArray WholeTextBytes(const QByteArray& text)
{
    QByteArray bytes;
    std::vector<std::uint8_t> buffer;
    for (const QByteArray& raw : text.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const std::size_t n = HexLineToBytes(QStringView(line), buffer);
        bytes.append(reinterpret_cast<const char*>(buffer.data()), qsizetype(n));
    }
    return bytes;
}

QByteArray WholeDumpText(const QByteArray& bytes)
{
    QByteArray text;
    BytesToHexLines(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                    std::size_t(bytes.size()), [&text](const std::string& line) {
                        text.append(line.data(), qsizetype(line.size()));
                        text.append('\n');
                    });
    return text;
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestCliHexStream : public QObject
{
    Q_OBJECT

private slots:
    void unhexOfA16MBFileIsTheWholeFileResult()
    {
        QTemporaryDir dir;
        const QByteArray bytes = RandomSysExFile(qsizetype(16) << 20, 19);
        const QByteArray dump = WholeDumpText(bytes);
        // Every few hundred kilobytes a line of other characters, CR LF endings and a line
        // longer than a block, so that block edges fall inside lines of every kind.
        QByteArray longLine;
        for (int i = 0; i < 400000; ++i)
            longLine += "7E ";
        QByteArray text;
        qsizetype from = 0;
        while (from < dump.size()) {
            const qsizetype lineEnd = dump.indexOf('\n', from + 700003);
            const qsizetype to = lineEnd < 0 ? dump.size() : lineEnd + 1;
            text += dump.mid(from, to - from);
            text += "F0 \xC3\xA4"
                    "0 12 \xEF\xBB\xBF"
                    "34 F7\r\n" +
                    longLine + "\n";
            from = to;
        }
        text += "F0 01";
        const QString textFile = dir.filePath("dump.txt");
        const QString out = dir.filePath("back.syx");
        QVERIFY(WriteFile(textFile, text));
        const QByteArray expected = WholeTextBytes(text);

        const TCliResult toFile = RunCli({"unhex", textFile, "-o", out});
        QVERIFY2(toFile.ExitCode == 0, toFile.Err.constData());
        const QByteArray written = ReadFile(out);
        QCOMPARE(written.size(), expected.size());
        QVERIFY2(written == expected, "unhex -o FILE differs from the whole file's bytes");

        const TCliResult piped = RunCli({"unhex", "-", "-o", "-"}, text);
        QVERIFY2(piped.ExitCode == 0, piped.Err.constData());
        QCOMPARE(piped.Out.size(), expected.size());
        QVERIFY2(piped.Out == expected, "unhex from standard input differs");
    }

    void hexOfA16MBFileIsTheWholeFileResult()
    {
        QTemporaryDir dir;
        // Long messages make lines that go on across the blocks the file is read in.
        const QByteArray bytes = RandomSysExFile((qsizetype(16) << 20) + 7, 20);
        const QString syx = dir.filePath("dump.syx");
        QVERIFY(WriteFile(syx, bytes));
        const TCliResult hex = RunCli({"hex", syx});
        QVERIFY2(hex.ExitCode == 0, hex.Err.constData());
        const QByteArray expected = WholeDumpText(bytes);
        QCOMPARE(hex.Out.size(), expected.size());
        QVERIFY2(hex.Out == expected, "hex differs from the whole file's dump lines");
    }
};

QTEST_GUILESS_MAIN(TestCliHexStream)
#include "tst_cli_hex_stream.moc"
