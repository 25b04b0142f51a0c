/*
 * Checks how the program's version is read from an executable, split into its main and build parts
 * and loaded on demand, along with the helpers for file names and the start and end of the
 * program's globals. The executable named by TREVLO_EXE is read once into memory; copies with one
 * piece of damage each go to a temporary directory, and reading a version from them must give an
 * empty string. The tests share the global ProgramVersion, where empty means not loaded yet, so it
 * is cleared after each test row.
 */
#include "General.h"
#include "Unit1.h"
#include "VersionBlock.h"
#include "VersionInfo.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

namespace {

// Does not load the version itself: with ProgramVersion empty, it relies on the two part functions
// to do so.
QString VersionLine()
{
    return "V" + QString::fromStdString(VersionMainPart()) + " build " +
           QString::fromStdString(VersionBuildPart());
}

// A file that can't be opened gives an empty array, which the size check in initTestCase catches.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Overwrites width bytes in place, lowest first: 0xFFFE with width 2 is stored as FE FF. The array
// does not grow, so the range has to lie inside it. Unused on Windows, where the rows that damage
// ELF fields are left out.
[[maybe_unused]] void PutLe(QByteArray& bytes, qsizetype at, quint64 value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Starts at the highest byte and shifts it up, so bytes 10 04 give 0x0410. The cast to quint8
// keeps a byte from 0x80 up from being sign-extended over the higher ones.
quint64 GetLe(const QByteArray& bytes, qsizetype at, int width)
{
    quint64 v = 0;
    for (int i = width - 1; i >= 0; --i)
        v = (v << 8) | static_cast<quint8>(bytes[at + i]);
    return v;
}

// Offset of the section header of the version block in a 64-bit little-endian ELF image.
[[maybe_unused]] qsizetype VersionSectionHeader(const QByteArray& elf)
{
    // Fields of the ELF header: where the section headers start, how many there are, and which of
    // them describes the table of section names. Nothing is checked against the file size, so this
    // is for the intact image only.
    const quint64 shoff = GetLe(elf, 0x28, 8);
    const quint64 count = GetLe(elf, 0x3C, 2);
    const quint64 names = GetLe(elf, 0x3E, 2);
    // A section header takes 64 bytes and holds the section's file offset at byte 24.
    const quint64 namesOffset = GetLe(elf, qsizetype(shoff + names * 64 + 24), 8);
    for (quint64 i = 0; i < count; ++i) {
        const qsizetype header = qsizetype(shoff + i * 64);
        // The first field of a section header is an offset into the name table, where names end in
        // a zero byte, as strcmp needs.
        const quint64 name = GetLe(elf, header, 4);
        if (std::strcmp(elf.constData() + namesOffset + name, ".trevlo_version") == 0)
            return header;
    }
    return -1;
}

} // namespace

class TestGeneral : public QObject
{
    Q_OBJECT

private:
    QString exe_;
    // The intact executable. Rows damage copies of it, and QByteArray detaches a copy on its first
    // write, so this one stays whole.
    QByteArray image_;
    // Lives as long as the test object, because the files written by a data function are read only
    // when its rows run.
    QTemporaryDir dir_;

    // Stops the whole run if writing fails. A file that is missing or cut short would also have no
    // version, and its row would pass without testing its damage.
    QString Write(const char* name, const QByteArray& bytes)
    {
        const QString path = dir_.filePath(QString::fromLatin1(name));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private slots:
    void initTestCase();
    void cleanup();

    void versionLine_data();
    void versionLine();
    void versionReadOnFirstDemandAndKept();
    void stripExtension_data();
    void stripExtension();
    void lastCharPos_data();
    void lastCharPos();

    void builtExecutableCarriesVersion();
    void runningExecutableVersionLine();
    void initializationNamesProgram();
    void brokenFilesHaveNoVersion_data();
    void brokenFilesHaveNoVersion();
    void blockQuery();
};

void TestGeneral::initTestCase()
{
    exe_ = qEnvironmentVariable("TREVLO_EXE");
    QVERIFY2(!exe_.isEmpty(), "TREVLO_EXE names the built trevlo executable");
    image_ = ReadAll(exe_);
    // An ELF header of the 64-bit kind takes 64 bytes, so the header fields can be read from any
    // larger image.
    QVERIFY2(image_.size() > 64, qPrintable("cannot read " + exe_));
    QVERIFY(dir_.isValid());
}

void TestGeneral::cleanup()
{
    ProgramVersion.clear();
}

void TestGeneral::versionLine_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("mainPart");
    QTest::addColumn<QString>("buildPart");
    QTest::addColumn<QString>("line");
    QTest::addRow("this program") << "1.0.1.16"
                                  << "1.01"
                                  << "16"
                                  << "V1.01 build 16";
    QTest::addRow("two-digit part") << "2.10.3.7"
                                    << "2.103"
                                    << "7"
                                    << "V2.103 build 7";
    QTest::addRow("three parts") << "1.2.3"
                                 << "12"
                                 << "3"
                                 << "V12 build 3";
    QTest::addRow("two parts") << "1.5"
                               << "1"
                               << "5"
                               << "V1 build 5";
    QTest::addRow("ends in a dot") << "1.0.1."
                                   << "1.01"
                                   << ""
                                   << "V1.01 build ";
    QTest::addRow("starts with the only dot") << ".5"
                                              << ""
                                              << "5"
                                              << "V build 5";
    QTest::addRow("no dot") << "7"
                            << ""
                            << ""
                            << "V build ";
}

void TestGeneral::versionLine()
{
    QFETCH(QString, version);
    QFETCH(QString, mainPart);
    QFETCH(QString, buildPart);
    QFETCH(QString, line);
    ProgramVersion = version.toStdString();
    QCOMPARE(QString::fromStdString(VersionMainPart()), mainPart);
    QCOMPARE(QString::fromStdString(VersionBuildPart()), buildPart);
    QCOMPARE(VersionLine(), line);
    // Asking for the parts must leave the full version as it was.
    QCOMPARE(QString::fromStdString(ProgramVersion), version);
}

// An empty ProgramVersion is filled from the running executable; a second call must not replace a
// value already there, which 9.9 shows as no file carries it.
void TestGeneral::versionReadOnFirstDemandAndKept()
{
    ProgramVersion.clear();
    LoadProgramVersion();
    QCOMPARE(QString::fromStdString(ProgramVersion), QStringLiteral(TREVLO_EXPECTED_VERSION));
    ProgramVersion = "9.9";
    LoadProgramVersion();
    QCOMPARE(QString::fromStdString(ProgramVersion), QStringLiteral("9.9"));
}

void TestGeneral::stripExtension_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::addRow("tool.exe") << "tool.exe"
                              << "tool";
    QTest::addRow("my.tool.exe") << "my.tool.exe"
                                 << "my.tool";
    // A dot in first place begins the name and no extension, so the text stays whole.
    QTest::addRow(".profile") << ".profile"
                              << ".profile";
    QTest::addRow("README") << "README"
                            << "README";
    QTest::addRow("empty") << ""
                           << "";
    QTest::addRow("trailing dot") << "trevlo."
                                  << "trevlo";
}

void TestGeneral::stripExtension()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(StripExtension(text.toStdString())), expected);
}

// Positions count from 1, which leaves 0 to mean that the character does not occur: the last dot
// of "a.b.c" is at 4.
void TestGeneral::lastCharPos_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");
    QTest::addRow("empty") << "" << 0;
    QTest::addRow("none") << "abc" << 0;
    QTest::addRow("first") << ".abc" << 1;
    QTest::addRow("last of several") << "a.b.c" << 4;
    QTest::addRow("at the end") << "abc." << 4;
}

void TestGeneral::lastCharPos()
{
    QFETCH(QString, text);
    QFETCH(int, expected);
    QCOMPARE(LastCharPos('.', text.toStdString()), expected);
}

void TestGeneral::builtExecutableCarriesVersion()
{
    QCOMPARE(QString::fromStdString(ReadFileVersion(exe_.toStdString())),
             QStringLiteral(TREVLO_EXPECTED_VERSION));
    ProgramVersion = ReadFileVersion(exe_.toStdString());
    QCOMPARE(VersionLine(), QStringLiteral("V1.01 build 16"));
}

void TestGeneral::runningExecutableVersionLine()
{
    // Forces the part functions to load the version from the running test executable.
    ProgramVersion.clear();
    QCOMPARE(VersionLine(), QStringLiteral("V1.01 build 16"));
}

void TestGeneral::initializationNamesProgram()
{
    // A value left from before, to show that GeneralInitialization empties it.
    ProgramVersion = "stale";
    GeneralInitialization();
    QCOMPARE(QString::fromStdString(ProgramName), QStringLiteral("tst_general"));
    QVERIFY(ProgramVersion.empty());
    // Has to come after GeneralInitialization, which sets the name from the executable and would
    // overwrite this one.
    Unit1Initialization();
    QCOMPARE(QString::fromStdString(ProgramName), QStringLiteral("Tolmar's Trevlo"));
    GeneralFinalization();
    QVERIFY(ProgramName.empty());
    QVERIFY(ProgramVersion.empty());
}

// Each damaged copy needs a file name of its own: all files are written before the first row runs,
// so a name used twice would keep only the later damage.
void TestGeneral::brokenFilesHaveNoVersion_data()
{
    using namespace trevlo::version;
    QTest::addColumn<QString>("path");
#ifndef _WIN32
    QTest::addRow("ELF without a block") << "/bin/sh";
#endif
    QTest::addRow("missing file") << dir_.filePath("missing");
    QTest::addRow("directory") << dir_.path();
    QTest::addRow("empty file") << Write("empty", {});
    QTest::addRow("garbage") << Write("garbage", QByteArray(4096, '\xA5'));
    // The literal is split because a hex escape takes every hex digit that follows, and the E of
    // ELF is one.
    QTest::addRow("ELF magic only") << Write("magic", QByteArray("\x7F"
                                                                 "ELF\x02\x01\x01",
                                                                 7));
    // Holds the complete ELF header, but the section headers it points to are cut off.
    QTest::addRow("first 100 bytes") << Write("head100", image_.left(100));

#ifndef _WIN32
    // Damage inside the ELF headers and the block; a Windows executable carries a VERSIONINFO
    // resource that the system's own version API reads instead (and finds also when the bytes
    // cut off were after the resource).
    QTest::addRow("first half") << Write("half", image_.left(image_.size() / 2));
    QTest::addRow("without the last byte") << Write("short", image_.left(image_.size() - 1));

    QByteArray image = image_;
    // The offset is so near the top of the 64-bit range that adding one 64-byte header wraps round
    // to 55, which a plain comparison of the sum with the file size would accept.
    PutLe(image, 0x28, ~0ull - 8, 8);
    QTest::addRow("section headers beyond the file") << Write("shoff", image);

    image = image_;
    // 65534 headers of 64 bytes would take 4,194,176 bytes.
    PutLe(image, 0x3C, 0xFFFE, 2);
    QTest::addRow("more sections than the file holds") << Write("shnum", image);

    image = image_;
    PutLe(image, 0x3A, 1, 2);
    QTest::addRow("section header size too small") << Write("shentsize", image);

    image = image_;
    PutLe(image, 0x3E, 0xFFF0, 2);
    QTest::addRow("name table index out of range") << Write("shstrndx", image);

    const qsizetype header = VersionSectionHeader(image_);
    QVERIFY2(header > 0, "the built executable has a .trevlo_version section");
    // Byte 24 of the section header holds the section's file offset, byte 32 its size; the rows
    // below change one or the other, or the block itself.
    const quint64 blockOffset = GetLe(image_, header + 24, 8);

    image = image_;
    // Offset plus this size wraps round to one less than the offset, so the sum alone does not
    // show that the block is too large.
    PutLe(image, header + 32, ~0ull, 8);
    QTest::addRow("block size huge") << Write("blocksize", image);

    image = image_;
    // Leaves only 4 bytes of file after the start of the block.
    PutLe(image, header + 24, quint64(image.size()) - 4, 8);
    QTest::addRow("block runs past the end") << Write("blockoffset", image);

    image = image_;
    PutLe(image, qsizetype(blockOffset) + 8, 0xFFFFFFFFu, 4);
    QTest::addRow("block length larger than section") << Write("blocklength", image);

    image = image_;
    PutLe(image, qsizetype(blockOffset) + 12, 1000, 4);
    QTest::addRow("entry count larger than block") << Write("entries", image);

    image = image_;
    // The first entry follows the block header directly and begins with the length of its key.
    PutLe(image, qsizetype(blockOffset + HeaderSize), 0xFFFF, 2);
    QTest::addRow("key length larger than block") << Write("keylength", image);

    // Only the first translation is used: naming a language the block has no text for
    // gives no version, although a FileVersion entry exists.
    image = image_;
    // The translation is the first entry, and its value follows the entry header and the key. The
    // value's first two bytes are the language, so the lookup now asks for a key the block does
    // not hold.
    PutLe(image, qsizetype(blockOffset + HeaderSize + EntryHeaderSize + TranslationKey.size()),
          0x0409, 2);
    QTest::addRow("first translation has no FileVersion") << Write("translation", image);

    image = image_;
    image[qsizetype(blockOffset)] = 'X';
    QTest::addRow("block magic wrong") << Write("blockmagic", image);
#endif
}

void TestGeneral::brokenFilesHaveNoVersion()
{
    QFETCH(QString, path);
    // A file that can't be read or understood gives an empty string, whatever the damage.
    QCOMPARE(QString::fromStdString(ReadFileVersion(path.toStdString())), QString());
}

void TestGeneral::blockQuery()
{
    using namespace trevlo::version;
    // A translation that names no FileVersion entry of the block: the first translation
    // decides, other entries are never looked at.
    constexpr auto block = MakeVersionBlock(0x0410, 0x04E4, "3.2.1");
    std::array<std::uint8_t, block.size()> other = block;
    const auto translation = QueryVersionValue(other, TranslationKey);
    QVERIFY(translation);
    // Two 16-bit numbers, language and code page, each with its low byte first: 10 04 E4 04.
    QCOMPARE(translation->size(), std::size_t(4));
    QCOMPARE(int((*translation)[0]) | int((*translation)[1]) << 8, 0x0410);
    QCOMPARE(int((*translation)[2]) | int((*translation)[3]) << 8, 0x04E4);

    // The middle of the key is language and code page as eight hex digits, 0410 and 04E4.
    const auto text = QueryVersionValue(other, "\\stringfileinfo\\041004e4\\fileversion");
    QVERIFY2(text, "keys are compared ignoring case");
    // The value includes the terminating zero, hence 6 bytes for five characters.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(text->data()), qsizetype(text->size())),
             QByteArray("3.2.1", 6));
    QVERIFY(!QueryVersionValue(other, "\\StringFileInfo\\040904B0\\FileVersion"));

    // Truncated block: no answers at all.
    QVERIFY(!QueryVersionValue(std::span(other).first(20), TranslationKey));
}

QTEST_GUILESS_MAIN(TestGeneral)
#include "tst_general.moc"
