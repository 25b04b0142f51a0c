/*
 * Tests loading SysEx and MIDI files into the Midi Out pane and saving the pane's text back to
 * disk, with a real QPlainTextEdit behind the pane. A test puts a file or text in place, calls
 * LoadSysExFile or SaveSysExFile with the pane and a recording status line, and then compares
 * three things: the pane's lines, the bytes on disk and the exact status texts. Helpers work out
 * the expected dump lines independently of the program. Later tests cover failures, where the pane
 * or the old file must stay as it was, and FIFOs, which need a second thread at the other end.
 */
#include "PlainTextPane.h"
#include "SysExFile.h"
#include "WorkbenchFakes.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// A file that cannot be opened gives a marker text, so that it does not compare equal to an empty
// file.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<cannot read>");
    return file.readAll();
}

bool WriteAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Several SysEx messages of different lengths, with bytes of every value inside them.
QByteArray SeveralDumps(int total)
{
    // The fixed seed makes two calls with the same total give the same bytes. Rows that call this
    // once for the file and once for the expected lines depend on it.
    QRandomGenerator random(8);
    QByteArray bytes;
    while (bytes.size() < total) {
        const int length = static_cast<int>(random.bounded(1, 3000));
        bytes.append(char(0xF0));
        // Stops one byte early to leave room for the closing F7. The mask keeps data bytes below
        // 80, so the only F0 and F7 are those that frame a message.
        for (int i = 0; i < length && bytes.size() < total - 1; ++i)
            bytes.append(static_cast<char>(random.bounded(256) & 0x7F));
        bytes.append(char(0xF7));
    }
    return bytes;
}

// Counts 00 to 7F and starts again, so there is no F7 in it and lines can break only at their full
// length.
QByteArray Counting(int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes.append(static_cast<char>(i % 0x80));
    return bytes;
}

// Each byte is two capital hex digits and a space, the last one too: F0 43 F7 becomes "F0 43 F7 ".
QString DumpLine(const QByteArray& bytes)
{
    return bytes.isEmpty() ? QString() : QString::fromLatin1(bytes.toHex(' ').toUpper() + ' ');
}

// The dump lines of bytes, one message or 84 bytes a line, made here the plain way.
QStringList DumpLines(const QByteArray& bytes)
{
    QStringList lines;
    QByteArray line;
    for (const char c : bytes) {
        line += c;
        // The cast matters where char is signed: F7 would be -9 there and never equal 0xF7. An F7
        // that is also the 84th byte ends one line, not two.
        if (static_cast<unsigned char>(c) == 0xF7 || line.size() == 84) {
            lines += DumpLine(line);
            line.clear();
        }
    }
    if (!line.isEmpty())
        lines += DumpLine(line);
    return lines;
}

// The lines of the real pane, as its document holds them.
QStringList PaneLines(const QPlainTextEdit& edit)
{
    const QString text = edit.toPlainText();
    // split would turn an empty text into a list with one empty line; an empty pane has to count
    // as no lines.
    return text.isEmpty() ? QStringList{} : text.split(QLatin1Char('\n'));
}

// Lowers the largest file this process may write for one scope; a write beyond it fails with
// EFBIG instead of the process being stopped.
class TFileSizeLimit
{
public:
    explicit TFileSizeLimit(rlim_t bytes)
    {
        // The signal's default action would end the process. Ignoring it lets the write return an
        // error instead, and it stays ignored after the scope, as only the limit is put back.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        // Starts from the saved values and lowers only the soft limit. The hard limit stays, so
        // the destructor may raise the soft one again without special rights.
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~TFileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }
    // A copy would restore the limit a second time, perhaps in the middle of another scope.
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;
    [[nodiscard]] bool Ok() const { return ok_; }

private:
    rlimit saved_{};
    // Stays false unless setrlimit succeeds, so a test can tell that it is not running without the
    // limit.
    bool ok_ = false;
};

} // namespace

// Each test row gets its own folder, editor and pane from init. status_ lives as long as the test
// object, so init has to empty it or texts of an earlier row would be compared too.
class TestSysExFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void loadAppendsDumpLines_data();
    void loadAppendsDumpLines();
    void loadingTwiceGivesTheLinesTwice();
    void largeTextGoesInAsOneStep_data();
    void largeTextGoesInAsOneStep();
    void midiFileTellsWhatWasLeftOut();
    void midiFileSavedLoadsBackTheSame();
    void saveAfterLoadIsByteIdentical_data();
    void saveAfterLoadIsByteIdentical();
    void saveWritesOnlyTheBytesOfTheLines_data();
    void saveWritesOnlyTheBytesOfTheLines();
    void nameWithoutExtensionIsUsedAsTyped();
    void paneWithoutBytesWritesNoFile_data();
    void paneWithoutBytesWritesNoFile();
    void offGridTextIsSavedAsTheGridReadsIt_data();
    void offGridTextIsSavedAsTheGridReadsIt();
    void openFailuresLeaveThePaneUntouched_data();
    void openFailuresLeaveThePaneUntouched();
    void saveIntoMissingFolderCreatesNothing();
    void failedWriteKeepsTheOldFile();
    void saveIntoFifoWritesThrough();
    void openOfAFifoIsRefusedAtOnce();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<QPlainTextEdit> edit_;
    std::unique_ptr<TPlainTextPane> pane_;
    TRecordedStatus status_;

    QString Path(const QString& name) const { return dir_->filePath(name); }
};

void TestSysExFile::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    edit_ = std::make_unique<QPlainTextEdit>();
    // Built on *edit_, so the editor has to exist first.
    pane_ = std::make_unique<TPlainTextPane>(*edit_);
    status_.Texts.clear();
}

void TestSysExFile::cleanup()
{
    // The reverse of init: the pane goes before the editor it refers to.
    pane_.reset();
    edit_.reset();
    dir_.reset();
}

void TestSysExFile::loadAppendsDumpLines_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("lines");

    QTest::addRow("two messages") << QString()
                                  << QByteArray::fromHex("F04110421240007F0041F7F043F7")
                                  << QStringList{"F0 41 10 42 12 40 00 7F 00 41 F7 ", "F0 43 F7 "};
    // Lines of 84, 84 and 32 bytes. mid takes the later stretches out of the one run: bytes 84 to
    // 167, then 168 to 199.
    QTest::addRow("200 bytes without F7")
        << QString() << Counting(200)
        << QStringList{DumpLine(Counting(84)), DumpLine(Counting(168).mid(84)),
                       DumpLine(Counting(200).mid(168))};
    QTest::addRow("empty file") << QString() << QByteArray() << QStringList{};
    // The text before has no space at its end and keeps its form; the loaded bytes start a line of
    // their own.
    QTest::addRow("appends after what the pane holds")
        << QStringLiteral("90 3C 7F") << QByteArray::fromHex("F043F7")
        << QStringList{"90 3C 7F", "F0 43 F7 "};
    // The letters A and B are loaded as their byte values; a file need not hold any SysEx to load.
    QTest::addRow("not MIDI at all") << QString() << QByteArray("AB") << QStringList{"41 42 "};
    // Larger than the pane holds back before its document takes the lines, and than a block of
    // the file's text: lines go on across both boundaries.
    QTest::addRow("1.5 MB after what the pane holds")
        << QStringLiteral("90 3C 7F") << SeveralDumps(1536 * 1024)
        << QStringList{"90 3C 7F"} + DumpLines(SeveralDumps(1536 * 1024));
    // 1048576 bytes make 12483 full lines and a last one of 4 bytes.
    QTest::addRow("1 MB without F7")
        << QString() << Counting(1 << 20) << DumpLines(Counting(1 << 20));
    // The test saves it as dump.syx, so the content decides. Both the F0 event and the escape with
    // a whole SysEx are loaded, nothing is left out, and the status line has no note in front.
    QTest::addRow("a MIDI file of SysEx only, whatever its name")
        << QString()
        << QByteArray::fromHex("4D546864000000060000000101E0"
                               "4D54726B00000011 00F0034301F7 00F704F04202F7 00FF2F00")
        << QStringList{"F0 43 01 F7 ", "F0 42 02 F7 "};
}

void TestSysExFile::loadAppendsDumpLines()
{
    QFETCH(QString, before);
    QFETCH(QByteArray, file);
    QFETCH(QStringList, lines);
    // When this text is empty, the first loaded line must take the place of the editor's one empty
    // line, with no blank line left above it.
    edit_->setPlainText(before);
    const QString name = Path("dump.syx");
    QVERIFY(WriteAll(name, file));

    LoadSysExFile(name, *pane_, status_);

    QCOMPARE(PaneLines(*edit_), lines);
    // Compares the whole list, so a second report or a note would fail the row too.
    QCOMPARE(status_.Texts, QStringList{name + " was loaded succesfully."});
}

// The second load neither replaces the lines of the first nor goes on in its last line.
void TestSysExFile::loadingTwiceGivesTheLinesTwice()
{
    const QString name = Path("two.syx");
    QVERIFY(WriteAll(name, QByteArray::fromHex("F04301F7")));
    LoadSysExFile(name, *pane_, status_);
    LoadSysExFile(name, *pane_, status_);
    QCOMPARE(PaneLines(*edit_), (QStringList{"F0 43 01 F7 ", "F0 43 01 F7 "}));
}

void TestSysExFile::largeTextGoesInAsOneStep_data()
{
    QTest::addColumn<bool>("keep");
    QTest::addRow("kept: one undo takes it all out") << true;
    QTest::addRow("dropped: the pane is as it was") << false;
}

void TestSysExFile::largeTextGoesInAsOneStep()
{
    // Some 3 million characters: the pane moves them into its document before the bracket
    // ends, and the bracket still decides whether they stay.
    QFETCH(bool, keep);
    const QByteArray bytes = SeveralDumps(1 << 20);
    const QStringList lines = DumpLines(bytes);
    // The closing line break ends the last line and does not open another, as the line count below
    // expects.
    const std::string text = (lines.join('\n') + '\n').toStdString();
    edit_->setPlainText(QStringLiteral("90 3C 7F"));
    {
        // The inner scope ends the update before the text is checked. Discard has to be called
        // while it is still open.
        TPaneUpdate update(*pane_);
        // Cuts just behind the first line break after the middle, so both calls append whole
        // lines.
        const std::size_t half = text.find('\n', text.size() / 2) + 1;
        pane_->AppendText(text.substr(0, half));
        pane_->AppendText(text.substr(half));
        // Asked with the update still open: the lines must be countable and readable before it is
        // settled that they stay. The 1 is the line that was there before.
        QCOMPARE(pane_->LineCount(), 1 + lines.size());
        QCOMPARE(pane_->Line(1), lines.constFirst());
        QCOMPARE(pane_->Line(pane_->LineCount() - 1), lines.constLast());
        if (!keep)
            update.Discard();
    }
    if (!keep) {
        QCOMPARE(edit_->toPlainText(), QStringLiteral("90 3C 7F"));
        return;
    }
    QCOMPARE(PaneLines(*edit_), QStringList{"90 3C 7F"} + lines);
    // One undo has to take out both appended halves. setPlainText cleared the undo history, so the
    // first line cannot go with them.
    edit_->undo();
    QCOMPARE(edit_->toPlainText(), QStringLiteral("90 3C 7F"));
}

void TestSysExFile::midiFileTellsWhatWasLeftOut()
{
    const QString name = Path("song.mid");
    // The second note, 3C 00, has no status byte and takes the 90 from before the meta event,
    // which makes two channel events and one meta event.
    QVERIFY(WriteAll(name, QByteArray::fromHex("4D546864000000060000000101E0"
                                               "4D54726B00000015 00903C40 00FF0100 0A3C00 "
                                               "00F0034301F7 00FF2F00")));
    LoadSysExFile(name, *pane_, status_);
    QCOMPARE(PaneLines(*edit_), QStringList{"F0 43 01 F7 "});
    QCOMPARE(status_.Texts, QStringList{"2 channel events and 1 meta event were left out. " + name +
                                        " was loaded succesfully."});
}

void TestSysExFile::midiFileSavedLoadsBackTheSame()
{
    // Save As to .mid, then Open: the pane's SysEx come back line for line.
    const QStringList lines{"F0 41 10 42 12 40 00 7F 00 41 F7 ", "F0 7E 7F 06 01 F7 "};
    edit_->setPlainText(lines.join('\n'));
    // Both endings, in small and in capital letters, must choose the MIDI format.
    for (const QString& name : {Path("bank.mid"), Path("BANK.MIDI")}) {
        status_.Texts.clear();
        QVERIFY(SaveSysExFile(name, *pane_, status_, {100, 0}));
        QCOMPARE(status_.Texts, QStringList{name + " was saved succesfully."});
        // Shows that a MIDI file was written; raw SysEx would load back to the same lines and hide
        // the difference.
        QVERIFY(ReadAll(name).startsWith("MThd"));
        // A fresh pane, because edit_ still holds the lines and a load appends.
        QPlainTextEdit other;
        TPlainTextPane otherPane(other);
        QVERIFY(LoadSysExFile(name, otherPane, status_));
        QCOMPARE(PaneLines(other), lines);
        QCOMPARE(status_.Text(), name + " was loaded succesfully.");
    }
}

void TestSysExFile::saveAfterLoadIsByteIdentical_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addRow("several dumps, 64 KB") << SeveralDumps(64 * 1024);
    QTest::addRow("one byte") << QByteArray("\x7F", 1);
    // F7 stands in the middle at 247, so the pane shows lines of 84, 84, 80 and 8 bytes, and
    // saving must join them again without a gap. The row also has a zero byte and status bytes
    // outside any SysEx.
    QTest::addRow("every byte value") << [] {
        QByteArray all;
        for (int i = 0; i < 256; ++i)
            all.append(static_cast<char>(i));
        return all;
    }();
}

// Sends the bytes through their text form and back. The copy has another name, so a save that did
// nothing could not pass.
void TestSysExFile::saveAfterLoadIsByteIdentical()
{
    QFETCH(QByteArray, file);
    const QString source = Path("source.syx");
    const QString copy = Path("copy.syx");
    QVERIFY(WriteAll(source, file));

    LoadSysExFile(source, *pane_, status_);
    SaveSysExFile(copy, *pane_, status_);

    QCOMPARE(status_.Text(), copy + " was saved succesfully.");
    QCOMPARE(ReadAll(copy), file);
}

void TestSysExFile::saveWritesOnlyTheBytesOfTheLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("file");

    QTest::addRow("line breaks leave no trace")
        << "F0 01\n02 F7" << QByteArray::fromHex("F00102F7");
    QTest::addRow("empty lines between") << "F0 01\n\n\nF7\n" << QByteArray::fromHex("F001F7");
    // 1100 bytes on one line in small hex digits, more than the 1001 the row names, so a save that
    // took only one buffer's worth would lose the end.
    QString longLine;
    for (int i = 0; i < 1100; ++i)
        longLine += QStringLiteral("%1 ").arg(i % 0x80, 2, 16, QLatin1Char('0'));
    QTest::addRow("a line beyond the 1001-byte buffer") << longLine << Counting(1100);
}

void TestSysExFile::saveWritesOnlyTheBytesOfTheLines()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, file);
    edit_->setPlainText(text);
    const QString name = Path("out.syx");

    SaveSysExFile(name, *pane_, status_);

    QCOMPARE(status_.Texts, QStringList{name + " was saved succesfully."});
    QCOMPARE(ReadAll(name), file);
}

// An empty file where a backup was meant is worse than none: nothing is written, not even
// over a file that stood there, and the status line says why.
void TestSysExFile::paneWithoutBytesWritesNoFile_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("fileBefore");
    QTest::addRow("empty pane") << QString() << false;
    QTest::addRow("empty after a loaded empty file") << QString() << true;
    // None of these gives a pair: "he" and "lo" are not hex, 7 is half a pair, and the space
    // before F0 shifts it so that the first pair position holds a space and F.
    QTest::addRow("lines without a byte") << "hello\n\n7\n F0" << false;
    QTest::addRow("blank lines over an old file") << "   \n\t\n" << true;
}

void TestSysExFile::paneWithoutBytesWritesNoFile()
{
    QFETCH(QString, text);
    QFETCH(bool, fileBefore);
    const QString name = Path("out.syx");
    const QByteArray old = QByteArray::fromHex("F04301F7");
    if (fileBefore)
        QVERIFY(WriteAll(name, old));
    // Setting the text again also covers the row with a file already there: the name exists, yet
    // the save must refuse.
    edit_->setPlainText(text);

    QVERIFY(!SaveSysExFile(name, *pane_, status_));

    QCOMPARE(status_.Texts, QStringList{"Nothing was saved: the Midi Out pane holds no bytes."});
    QCOMPARE(QFile::exists(name), fileBefore);
    if (fileBefore)
        QCOMPARE(ReadAll(name), old);
    // Hidden files are listed too, so a temporary file left behind would show.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden),
             fileBefore ? QStringList{"out.syx"} : QStringList{});
}

// Saved files and scripts rely on the lenient reading, so Save As keeps it, and says once
// where the file differs from what the text shows.
void TestSysExFile::offGridTextIsSavedAsTheGridReadsIt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("note");
    // Each line is read as two digits and one separator in turn. Small letters, commas,
    // semicolons, a no-break space and blanks at the end all fit, so no note is expected.
    QTest::addRow("on the grid") << "F0 7E 7F\nf0,7e;7f\u00A006\n01 F7   \n"
                                 << QByteArray::fromHex("F07E7FF07E7F0601F7") << QString();
    // Every third character is taken for a separator and lost: F0 (4) 31 (0) 4C (0) 00 (0) 7E (0)
    // 0F (7). The note names column 3, the first character lost.
    QTest::addRow("pairs without separators")
        << "F043104C00007E00F7" << QByteArray::fromHex("F0314C007E0F")
        << "Line 1, column 3 holds hex digit \"4\" where a separator belongs: saved as the grid "
           "reads it. ";
    QTest::addRow("the first of several")
        << "F0 7E\nF0 43 zz F7\nF0 43 1 2 F7\n 7E\nF7" << QByteArray::fromHex("F07EF043F7F043F7")
        << "Line 2, column 7 holds \"z\" where a hex digit belongs (3 lines are off the grid): "
           "saved as the grid reads it. ";
    QTest::addRow("a half pair at the end")
        << "F0 7E 7" << QByteArray::fromHex("F07E")
        << "Line 1, column 7 holds a lone hex digit \"7\" at the end: saved as the grid reads "
           "it. ";
}

void TestSysExFile::offGridTextIsSavedAsTheGridReadsIt()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, file);
    QFETCH(QString, note);
    edit_->setPlainText(text);
    const QString name = Path("out.syx");

    // Text off the grid is still saved and counts as a success; the note only goes in front of the
    // report, in the same status text.
    QVERIFY(SaveSysExFile(name, *pane_, status_));

    QCOMPARE(status_.Texts, QStringList{note + name + " was saved succesfully."});
    QCOMPARE(ReadAll(name), file);
}

void TestSysExFile::nameWithoutExtensionIsUsedAsTyped()
{
    edit_->setPlainText("F0 43 F7");
    const QString name = Path("dump");
    SaveSysExFile(name, *pane_, status_);
    QCOMPARE(status_.Text(), name + " was saved succesfully.");
    QVERIFY(QFile::exists(name));
    // No extension may be added, neither in place of the typed name nor as a second file.
    QVERIFY(!QFile::exists(name + ".syx"));

    // Loading appends, so without this the line would stand in the pane twice.
    edit_->clear();
    LoadSysExFile(name, *pane_, status_);
    QCOMPARE(status_.Text(), name + " was loaded succesfully.");
    QCOMPARE(PaneLines(*edit_), QStringList{"F0 43 F7 "});
}

void TestSysExFile::openFailuresLeaveThePaneUntouched_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");

    QTest::addRow("missing file") << "missing.syx"
                                  << "Could not open %1";
    QTest::addRow("a folder") << "folder"
                              << "Could not open %1";
    // The limit is 64 * 1024 * 1024 = 67108864 bytes, and the file is one byte over it.
    QTest::addRow("too large") << "huge.syx"
                               << "%1 is too large to load: 67108865 bytes, at most 67108864.";
    // The chunk's length 0A claims 10 bytes where 3 follow; the header takes the first 14, so the
    // chunk starts at byte 14.
    QTest::addRow("a broken MIDI file")
        << "broken.mid"
        << "%1 is not a well-formed MIDI file: a chunk of 10 bytes, longer than the rest of the "
           "file (3 bytes) at byte 14.";
}

void TestSysExFile::openFailuresLeaveThePaneUntouched()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    // Folder, large file and broken file are made for each row, whichever it uses; missing.syx is
    // the one name that is not created.
    QVERIFY(QDir(dir_->path()).mkdir("folder"));
    {
        QFile huge(Path("huge.syx"));
        QVERIFY(huge.open(QIODevice::WriteOnly));
        QVERIFY(huge.resize(MaxLoadBytes + 1)); // sparse: costs no disk
    }
    QVERIFY(WriteAll(Path("broken.mid"),
                     QByteArray::fromHex("4D546864000000060000000101E04D54726B0000000A00F003")));
    // Has no spaces at the line ends, unlike loaded lines, so a pane that was rewritten would be
    // noticed as well.
    edit_->setPlainText("90 3C 7F\nF0 01");
    const QString path = Path(name);

    LoadSysExFile(path, *pane_, status_);

    QCOMPARE(status_.Texts, QStringList{message.arg(path)});
    QCOMPARE(edit_->toPlainText(), QStringLiteral("90 3C 7F\nF0 01"));
}

void TestSysExFile::saveIntoMissingFolderCreatesNothing()
{
    edit_->setPlainText("F0 43 F7");
    const QString name = Path("no/such/folder/out.syx");
    SaveSysExFile(name, *pane_, status_);
    QCOMPARE(status_.Texts, QStringList{"Could not open " + name});
    // The missing folders must not be made just to hold the file.
    QVERIFY(!QFile::exists(name));
}

// A disk that fills up half-way through a save must not cost the user the file they had.
void TestSysExFile::failedWriteKeepsTheOldFile()
{
    const QString name = Path("precious.syx");
    const QByteArray old = QByteArray::fromHex("F0417F00F7");
    QVERIFY(WriteAll(name, old));
    QByteArray big = SeveralDumps(256 * 1024);
    const QString source = Path("big.syx");
    // Written and loaded before the limit is set, since this file of 256 KB would itself break the
    // limit of 64 KB.
    QVERIFY(WriteAll(source, big));
    LoadSysExFile(source, *pane_, status_);
    {
        // Opening still works under the limit; the save fails only when its output passes 65536
        // bytes, part of the way through. The scope lifts the limit again before the checks.
        TFileSizeLimit limit(64 * 1024);
        QVERIFY(limit.Ok());
        SaveSysExFile(name, *pane_, status_);
    }
    QCOMPARE(status_.Text(), "Error while writing to " + name);
    QCOMPARE(ReadAll(name), old);
    // Nothing half-written is left beside it.
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"big.syx", "precious.syx"}));
}

// Saving onto a FIFO (or a device such as a raw MIDI port) must feed the bytes to whoever reads
// it and leave the node in place, not swap a plain file in under its name.
void TestSysExFile::saveIntoFifoWritesThrough()
{
    const QString name = Path("to-synth");
    const QByteArray path = QFile::encodeName(name);
    QVERIFY(::mkfifo(path.constData(), 0600) == 0);
    // Non-blocking, so neither side waits for the other and a regression cannot hang the test.
    const int reader = ::open(path.constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    const QByteArray expected = QByteArray::fromHex("F0417F00F7F043F7");
    QByteArray received;
    // Without a writer read returns 0, and with one that has sent nothing yet it returns -1. Both
    // mean wait and try again, so the loop ends only with all 8 expected bytes or after 20
    // seconds.
    std::thread drain([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        char chunk[256];
        while (received.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
            const ssize_t n = ::read(reader, chunk, sizeof chunk);
            if (n > 0)
                received.append(chunk, static_cast<int>(n));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    edit_->setPlainText("F0 41 7F 00 F7\nF0 43 F7");
    SaveSysExFile(name, *pane_, status_);
    // From here on received belongs to this thread alone. The join also has to come before the
    // checks, since a failing one returns and would destroy a running thread.
    drain.join();
    ::close(reader);

    QCOMPARE(status_.Texts, QStringList{name + " was saved succesfully."});
    QCOMPARE(received.toHex(' '), expected.toHex(' '));
    struct stat info
    {};
    // lstat looks at the name itself and would not follow a link put in its place.
    QVERIFY(::lstat(path.constData(), &info) == 0);
    QVERIFY2(S_ISFIFO(info.st_mode), "the FIFO was replaced by another kind of file");
}

// A FIFO has no size: opening it for reading would block the window until a writer came, and
// what that writer sent would then be dropped behind a "loaded" report.
void TestSysExFile::openOfAFifoIsRefusedAtOnce()
{
    const QString name = Path("from-synth.syx");
    const QByteArray path = QFile::encodeName(name);
    QVERIFY(::mkfifo(path.constData(), 0600) == 0);
    // Atomic, because this thread sets it while the other one reads it.
    std::atomic<bool> done{false};
    // Should the open block after all, a writer that comes and goes releases it, so the test
    // fails on the report instead of hanging.
    std::thread release([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done) {
            // With O_NONBLOCK this open fails at once if nobody has the FIFO open for reading, so
            // the helper thread cannot get stuck itself; hence the check before closing.
            const int writer = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
    });
    edit_->setPlainText("90 3C 7F");
    LoadSysExFile(name, *pane_, status_);
    // Set before the join, or the join would wait out the full 20 seconds.
    done = true;
    release.join();

    QCOMPARE(status_.Texts, QStringList{"Could not open " + name});
    QCOMPARE(edit_->toPlainText(), QStringLiteral("90 3C 7F"));
}

// The editor is a widget, so these tests need a QApplication, which QTEST_MAIN sets up here.
QTEST_MAIN(TestSysExFile)
#include "tst_sysexfile.moc"
