// The settings store against real INI files in a private config folder.
#include "IntegerText.h"
#include "PacingStore.h"
#include "RegIniFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <limits>
#include <memory>

namespace {

// The leading Software segment has no counterpart on disk; the two segments below it become the
// folder and the .conf file that ProgramFile() names.
const std::string ProgramKey = "\\Software\\Harvik\\Tolmar's Trevlo";

} // namespace

// A case that writes and then reads uses two TRegIniFile objects on the same key. The writer sits
// in an inner block and is destroyed before the reader is opened, so what is checked has outlived
// the object that wrote it. Keep those blocks when adding cases, or the check says nothing about a
// later program run.
class TestSettings : public QObject
{
    Q_OBJECT

private:
    // Replacing the pointer in init() destroys the previous QTemporaryDir, which removes its
    // folder and the files in it.
    std::unique_ptr<QTemporaryDir> config_;

    // Put together from the folder and a fixed name without asking the store, so comparing it with
    // Location() is an independent check.
    QString ProgramFile() const { return config_->path() + "/Harvik/Tolmar's Trevlo.conf"; }

    void WriteFile(const QByteArray& contents) const
    {
        // QFile creates a missing file but not a missing folder, so the folder has to exist before
        // the open.
        QDir().mkpath(config_->path() + "/Harvik");
        QFile file(ProgramFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The QFile closes when the function returns, so the contents are on disk before the
        // caller opens a store on them.
        file.write(contents);
    }

    // A missing file and an empty one both give an empty array, so a case that cares about the
    // difference has to ask QFile::exists() as well.
    QByteArray FileContents() const
    {
        QFile file(ProgramFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void init()
    {
        // Every case gets a config folder of its own, so no case sees another's file.
        config_ = std::make_unique<QTemporaryDir>();
        QVERIFY(config_->isValid());
        // This has to happen before a case opens its first store, because the file paths are
        // expected below this folder.
        qputenv("XDG_CONFIG_HOME", config_->path().toUtf8());
    }

    void integerText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected");
        // Rows that expect this number are texts the parser must reject: integerText() passes 4711
        // as the default, and no accepted row has it as its value.
        const int def = 4711;
        QTest::addRow("decimal") << "12" << 12;
        QTest::addRow("plus sign") << "+12" << 12;
        QTest::addRow("minus sign") << "-12" << -12;
        QTest::addRow("leading zeros") << "007" << 7;
        QTest::addRow("leading blanks") << "  12" << 12;
        QTest::addRow("leading tab") << "\t12" << 12;
        // Blanks and tabs are accepted in front of a decimal number but nothing may follow the
        // last digit, not even a blank.
        QTest::addRow("trailing blank") << "12 " << def;
        QTest::addRow("trailing letters") << "12px" << def;
        QTest::addRow("blank inside") << "1 2" << def;
        QTest::addRow("empty") << "" << def;
        QTest::addRow("blanks only") << "   " << def;
        QTest::addRow("sign only") << "-" << def;
        QTest::addRow("two signs") << "+-1" << def;
        QTest::addRow("not a number") << "top" << def;
        QTest::addRow("exponent") << "1e3" << def;
        QTest::addRow("decimal point") << "1.5" << def;
        QTest::addRow("dollar hex") << "$7F" << 127;
        QTest::addRow("dollar hex lower") << "$7f" << 127;
        QTest::addRow("dollar after blanks") << "  $10" << 16;
        QTest::addRow("dollar alone") << "$" << def;
        QTest::addRow("dollar no hex digit") << "$G" << def;
        QTest::addRow("sign before dollar") << "-$10" << def;
        // Eight hex digits fill 32 bits and are taken as a two's complement pattern, so $FFFFFFFF
        // is -1 and $80000000 is the smallest int. The limit is on the number of digits and not on
        // the value: $0000000FF is only 255 but has nine digits and is refused.
        QTest::addRow("hex eight digits is a pattern") << "$FFFFFFFF" << -1;
        QTest::addRow("hex top bit") << "$80000000" << std::numeric_limits<int>::min();
        QTest::addRow("hex nine digits") << "$100000000" << def;
        QTest::addRow("hex nine digits leading zero") << "$0000000FF" << def;
        QTest::addRow("0x lower") << "0x7f" << 127;
        QTest::addRow("0X upper") << "0X7F" << 127;
        QTest::addRow("0x pattern") << "0xFFFFFFFE" << -2;
        QTest::addRow("0x alone") << "0x" << def;
        // The 0x form is stricter than the dollar form: a blank in front is refused here, while "
        // $10" above gives 16.
        QTest::addRow("0x after blank") << " 0x10" << def;
        QTest::addRow("0x negative") << "0x-1" << def;
        QTest::addRow("0x trailing") << "0x10 " << def;
        QTest::addRow("largest") << "2147483647" << std::numeric_limits<int>::max();
        QTest::addRow("beyond largest") << "2147483648" << def;
        // The negative side reaches one further than the positive one, so these digits are valid
        // with a minus sign and out of range without it, as the row "beyond largest" shows.
        QTest::addRow("smallest") << "-2147483648" << std::numeric_limits<int>::min();
        QTest::addRow("beyond smallest") << "-2147483649" << def;
        // Too large for 64 bits as well, so parsing into a wider integer and checking the range
        // afterwards would not be enough.
        QTest::addRow("far beyond") << "99999999999999999999999" << def;
        QTest::addRow("plus largest") << "+2147483647" << std::numeric_limits<int>::max();
    }

    // Through a real file: the text is stored as text and read back by the integer rules.
    void integerText()
    {
        QFETCH(QString, text);
        QFETCH(int, expected);
        {
            TRegIniFile store(ProgramKey);
            store.WriteString("Current", "Top", text.toStdString());
        }
        const TRegIniFile store(ProgramKey);
        QCOMPARE(store.ReadInteger("Current", "Top", 4711), expected);
        // The same text goes straight to the parser, without a file in between. A rejected text
        // gives an empty optional, so value_or(4711) matches the default passed to ReadInteger()
        // above.
        QCOMPARE(ParseIntegerText(text.toStdString()).value_or(4711), expected);
    }

    void integerWrittenInDecimal_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::addRow("zero") << 0 << "0";
        QTest::addRow("positive") << 192 << "192";
        QTest::addRow("negative") << -30 << "-30";
        // The magnitude of this value does not fit an int, so a conversion that negates first and
        // then prints digits would break here.
        QTest::addRow("smallest") << std::numeric_limits<int>::min() << "-2147483648";
    }

    void integerWrittenInDecimal()
    {
        QFETCH(int, value);
        QFETCH(QString, text);
        {
            TRegIniFile store(ProgramKey);
            store.WriteInteger("Current", "Left", value);
        }
        const TRegIniFile store(ProgramKey);
        // The default "?" is in no row, so a value that was never stored shows up as a mismatch
        // instead of passing.
        QCOMPARE(QString::fromStdString(store.ReadString("Current", "Left", "?")), text);
        QCOMPARE(store.ReadInteger("Current", "Left", 4711), value);
    }

    void truthValues_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("def");
        QTest::addColumn<bool>("expected");
        // In the rows with a valid number the default is the opposite of the expected result, so a
        // read that wrongly falls back to the default fails. The last two rows are texts that are
        // no integer, and there the default itself is expected.
        QTest::addRow("0") << "0" << true << false;
        QTest::addRow("1") << "1" << false << true;
        QTest::addRow("any other number is true") << "2" << false << true;
        QTest::addRow("negative is true") << "-1" << false << true;
        QTest::addRow("hex zero") << "$0" << true << false;
        QTest::addRow("word true is no number") << "true" << false << false;
        QTest::addRow("no number keeps default") << "yes" << true << true;
    }

    void truthValues()
    {
        QFETCH(QString, text);
        QFETCH(bool, def);
        QFETCH(bool, expected);
        {
            TRegIniFile store(ProgramKey);
            store.WriteString("Current", "Visible", text.toStdString());
        }
        const TRegIniFile store(ProgramKey);
        QCOMPARE(store.ReadBool("Current", "Visible", def), expected);
    }

    void truthWrittenAsDigit()
    {
        {
            TRegIniFile store(ProgramKey);
            store.WriteBool("Current", "Visible", true);
            store.WriteBool("Current", "Other", false);
        }
        const TRegIniFile store(ProgramKey);
        // Reading the text back pins the stored form to a single digit, which ReadBool() alone
        // would not show, since it takes other non-zero numbers as true too.
        QCOMPARE(store.ReadString("Current", "Visible", "?"), std::string("1"));
        QCOMPARE(store.ReadString("Current", "Other", "?"), std::string("0"));
    }

    // Device names are arbitrary text; the INI syntax must not turn any of them into
    // something else (a list, a quoted string, a variant).
    void textRoundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addRow("none marker") << "(none)";
        QTest::addRow("empty") << "";
        QTest::addRow("plain") << "Loopback";
        QTest::addRow("comma") << "Loopback, port 1";
        QTest::addRow("quotes and equals") << "a \"b\" = c; d";
        QTest::addRow("at sign first") << "@Variant(looks like one)";
        QTest::addRow("backslash") << "Harvik\\Tolmar";
        QTest::addRow("leading and trailing blanks") << "  Synth  ";
        QTest::addRow("non-ASCII") << QString::fromUtf8("Äußerer Port – 🎹");
        QTest::addRow("brackets") << "[Current]";
    }

    void textRoundTrip()
    {
        QFETCH(QString, text);
        {
            TRegIniFile store(ProgramKey);
            store.WriteString("MidiDevices", "MidiIn", text.toStdString());
        }
        const TRegIniFile store(ProgramKey);
        // The default differs from every row, so the "empty" row proves that an empty text was
        // stored and found, not that the value was missing.
        QCOMPARE(QString::fromStdString(store.ReadString("MidiDevices", "MidiIn", "default")),
                 text);
    }

    void missingGivesDefault()
    {
        WriteFile("[MidiDevices]\nMidiIn=Loopback\n");
        const TRegIniFile store(ProgramKey);
        // The first two reads miss in different ways: the section is there without the key, then
        // the key exists but only in another section. The last read shows that the file was really
        // loaded.
        QCOMPARE(store.ReadString("MidiDevices", "MidiOut", "(none)"), std::string("(none)"));
        QCOMPARE(store.ReadString("Current", "MidiIn", "(none)"), std::string("(none)"));
        QCOMPARE(store.ReadInteger("Current", "Top", 108), 108);
        QCOMPARE(store.ReadBool("Current", "Visible", true), true);
        QCOMPARE(store.ReadString("MidiDevices", "MidiIn", "(none)"), std::string("Loopback"));
    }

    // A value that a user edited into some other type is no text: the read fails instead of
    // handing back a text the program never wrote.
    void nonTextValueFailsTheRead_data()
    {
        QTest::addColumn<QByteArray>("line");
        // In Qt's INI format an unquoted comma makes a list of strings and a leading @ marks a
        // typed value, so none of these lines loads as a plain string.
        QTest::addRow("list") << QByteArray("Top=12, 13");
        QTest::addRow("variant number") << QByteArray("Top=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)");
        QTest::addRow("binary") << QByteArray("Top=@ByteArray(12)");
    }

    void nonTextValueFailsTheRead()
    {
        QFETCH(QByteArray, line);
        WriteFile("[Current]\n" + line + "\nLeft=7\n");
        const TRegIniFile store(ProgramKey);
        QVERIFY_THROWS_EXCEPTION(ESettingsError, (void)store.ReadString("Current", "Top", ""));
        // ReadInteger() throws here too. That differs from a text that is no number, such as
        // "top", which quietly gives the default.
        QVERIFY_THROWS_EXCEPTION(ESettingsError, (void)store.ReadInteger("Current", "Top", 0));
        // The line after the bad one still reads as 7, so the failure stays with its own value and
        // the store remains usable after the exception.
        QCOMPARE(store.ReadInteger("Current", "Left", 0), 7);
    }

    void openingCreatesTheProgramKey()
    {
        QVERIFY(!QFile::exists(ProgramFile()));
        {
            // The store is const and nothing is written through it, so the file that exists
            // afterwards can only come from opening and closing it.
            const TRegIniFile store(ProgramKey);
            QCOMPARE(store.Location(), ProgramFile());
            QCOMPARE(store.ReadString("Current", "Top", "none"), std::string("none"));
        }
        QVERIFY(QFile::exists(ProgramFile()));
        // No section exists before a value is written into it.
        QCOMPARE(FileContents(), QByteArray());
    }

    void openingKeepsWhatIsThere()
    {
        WriteFile("[MidiDevices]\nMidiIn=Loopback\n");
        {
            TRegIniFile store(ProgramKey);
            // Writing one value must leave its neighbour in the same section alone, so both are
            // read back below.
            store.WriteString("MidiDevices", "MidiOut", "Loopback");
        }
        const TRegIniFile store(ProgramKey);
        QCOMPARE(store.ReadString("MidiDevices", "MidiIn", ""), std::string("Loopback"));
        QCOMPARE(store.ReadString("MidiDevices", "MidiOut", ""), std::string("Loopback"));
    }

    void keyPathToFile_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("file");
        QTest::addRow("program key") << "\\Software\\Harvik\\Tolmar's Trevlo"
                                     << "Harvik/Tolmar's Trevlo.conf";
        QTest::addRow("path never set") << "\\Software\\Company\\Program Name"
                                        << "Company/Program Name.conf";
        // A first segment Software is dropped in whatever case it is written, empty segments
        // between backslashes are skipped, the last segment left becomes the .conf file and those
        // before it become folders. With a single segment left, the file lies directly in the
        // config folder.
        QTest::addRow("no leading backslash") << "Software\\Harvik\\X"
                                              << "Harvik/X.conf";
        QTest::addRow("software in other case") << "\\SOFTWARE\\Harvik\\X"
                                                << "Harvik/X.conf";
        QTest::addRow("doubled backslash") << "\\Software\\\\Harvik\\X"
                                           << "Harvik/X.conf";
        QTest::addRow("one level") << "\\Software\\Harvik"
                                   << "Harvik.conf";
        QTest::addRow("not below software") << "\\Harvik\\X"
                                            << "Harvik/X.conf";
    }

    void keyPathToFile()
    {
        QFETCH(QString, key);
        QFETCH(QString, file);
        QCOMPARE(TRegIniFile::FileForKey(key.toStdString()), config_->path() + "/" + file);
    }

    void keyPathThatNamesNoFile_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addRow("empty") << "";
        QTest::addRow("root") << "\\";
        // A parent segment or a slash inside a segment could lead the path out of the config
        // folder, so the whole key is refused rather than cleaned up. The two rows above leave no
        // segment to name a file with.
        QTest::addRow("parent folder") << "\\Software\\..\\X";
        QTest::addRow("slash") << "\\Software\\Harvik/../../X";
    }

    void keyPathThatNamesNoFile()
    {
        QFETCH(QString, key);
        QVERIFY_THROWS_EXCEPTION(ESettingsError, TRegIniFile store(key.toStdString()));
    }

    // A key that cannot be stored (here a folder where the file should be) fails at the
    // write, so a save knows it did not happen.
    void unwritableKeyFailsTheWrite()
    {
        QVERIFY(QDir().mkpath(ProgramFile()));
        // Opening stands outside the exception check on purpose: it must succeed, and only the
        // write below may throw. In the next case the folder itself cannot be made, and there the
        // open is what throws.
        TRegIniFile store(ProgramKey);
        QVERIFY_THROWS_EXCEPTION(ESettingsError, store.WriteString("Current", "Top", "1"));
    }

    void unreachableFolderFailsTheOpen()
    {
        // A plain file where the company folder should be.
        QFile blocker(config_->path() + "/Harvik");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY_THROWS_EXCEPTION(ESettingsError, TRegIniFile store(ProgramKey));
    }

    // The pacing is kept under the device's name: another name, even one that is its prefix
    // or that a '/' would have split into nested sections, has its own.
    void pacingFollowsTheDeviceName()
    {
        WriteStoredPacing(ProgramKey, "USB MIDI/1", {150, 3125});
        WriteStoredPacing(ProgramKey, "Synth % A", {20, 0});
        const auto read = [](const std::string& name) {
            const midisvc::OutputPacing p = ReadStoredPacing(ProgramKey, name);
            return std::to_string(p.pauseMs) + "/" + std::to_string(p.bytesPerSecond);
        };
        QCOMPARE(read("USB MIDI/1"), std::string("150/3125"));
        QCOMPARE(read("Synth % A"), std::string("20/0"));
        // "USB MIDI%2F1" and "Synth %25 A" are the percent-encoded spellings of the two stored
        // names. They must count as names of their own, which requires a percent sign in a name to
        // be escaped as well; otherwise two devices would share a section. 0/0 is what a name
        // without stored pacing reads as.
        for (const char* other : {"USB MIDI", "1", "USB MIDI%2F1", "Synth %25 A", ""})
            QCOMPARE(read(other), std::string("0/0"));
        // Written again: replaced, not added to.
        WriteStoredPacing(ProgramKey, "USB MIDI/1", {0, 31250});
        QCOMPARE(read("USB MIDI/1"), std::string("0/31250"));
    }

    // A hand-edited value that is no number, or out of range, is as if nothing were stored;
    // its neighbour keeps its own value.
    void handEditedPacingFallsBackToNone_data()
    {
        QTest::addColumn<QString>("pause");
        QTest::addColumn<uint>("expectedPause");
        QTest::addRow("number") << "150" << 150u;
        QTest::addRow("not a number") << "abc" << 0u;
        QTest::addRow("negative") << "-5" << 0u;
        // The limit itself is still accepted, as the next row shows; one above it reads as 0 and
        // is not clamped down to the limit.
        QTest::addRow("above the most") << QString::number(MaxStoredPauseMs + 1) << 0u;
        QTest::addRow("the most") << QString::number(MaxStoredPauseMs)
                                  << static_cast<uint>(MaxStoredPauseMs);
        QTest::addRow("too long for an integer") << "99999999999999999999" << 0u;
    }

    void handEditedPacingFallsBackToNone()
    {
        QFETCH(QString, pause);
        QFETCH(uint, expectedPause);
        {
            TRegIniFile store(ProgramKey);
            // Writes raw text into the section, because WriteStoredPacing() takes numbers and
            // could not produce a row such as "abc".
            store.WriteString(PacingSection("Synth"), "PauseMs", pause.toStdString());
            store.WriteString(PacingSection("Synth"), "BytesPerSecond", "3125");
        }
        const midisvc::OutputPacing p = ReadStoredPacing(ProgramKey, "Synth");
        QCOMPARE(p.pauseMs, expectedPause);
        // The rate is valid in all rows, so a bad pause must not drag it down to 0 along with
        // itself.
        QCOMPARE(p.bytesPerSecond, 3125u);
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
