// The settings store on Windows is the registry key itself: what the program writes is read
// back by the system's own reg.exe, as REG_SZ text, and what a user puts there with reg.exe is
// read by the program; a value that is not text is refused, not misread.
#include "RegIniFile.h"
#include "VCLUtil.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QWidget>

namespace {

// The same key in two spellings: this one, without a root and with a leading backslash, goes to
// TRegIniFile, the next one to reg.exe. Both must name one key, or the tests would look at and
// delete something other than what the store uses.
const std::string ProgramKey = "\\Software\\Harvik\\Tolmar's Trevlo";
const QString RegistryKey = QStringLiteral("HKCU\\Software\\Harvik\\Tolmar's Trevlo");

struct TReg
{
    // Stays -1 when reg.exe could not be started or ran past the timeout, so a check against 0
    // fails in those cases too.
    int ExitCode = -1;
    QString Out;
};

TReg Reg(const QStringList& args)
{
    QProcess process;
    process.start(QStringLiteral("reg"), args);
    TReg result;
    if (!process.waitForFinished(60000)) {
        process.kill();
        return result;
    }
    result.ExitCode = process.exitCode();
    result.Out = QString::fromLocal8Bit(process.readAllStandardOutput());
    return result;
}

// The type and the data reg.exe shows for one value, e.g. "REG_SZ" and "120".
QPair<QString, QString> Query(const QString& subkey, const QString& value)
{
    const TReg reg = Reg({"query", RegistryKey + "\\" + subkey, "/v", value});
    for (const QString& line : reg.Out.split(QLatin1Char('\n'))) {
        // Trimming drops the indentation and the carriage return. Splitting only at a tab or at
        // two or more blanks keeps single blanks inside the data: "    MidiIn    REG_SZ    Midi
        // Through Port-0" gives three fields. An empty value gives just two, hence the size check
        // below.
        const QStringList fields = line.trimmed().split(QRegularExpression("\\s{2,}|\\t"));
        if (fields.size() >= 2 && fields[0].compare(value, Qt::CaseInsensitive) == 0)
            return {fields[1], fields.size() > 2 ? fields[2] : QString()};
    }
    // The exit code and the raw output take the places of type and data, so a failing comparison
    // shows what reg.exe answered.
    return {QStringLiteral("<missing: exit %1>").arg(reg.ExitCode), reg.Out};
}

} // namespace

class TstRegistry : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again for each data row, so no row sees a
    // value left by another. The exit code is ignored because the key may not exist yet; /f keeps
    // reg.exe from asking for confirmation.
    void init() { Reg({"delete", RegistryKey, "/f"}); }
    void cleanupTestCase() { Reg({"delete", RegistryKey, "/f"}); }

    void writesTextValuesUnderTheProgramKey_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("ident");
        QTest::addColumn<QString>("text");
        QTest::addRow("device name") << "MidiDevices"
                                     << "MidiOut"
                                     << "Loopback";
        QTest::addRow("no device") << "MidiDevices"
                                   << "MidiIn"
                                   << "(none)";
        QTest::addRow("not ASCII") << "MidiDevices"
                                   << "MidiIn" << QString::fromUtf8("Ünïcode Port");
        // Tells an empty value from a missing one: Query must still find REG_SZ, and ReadString
        // must return "" and not its default "?".
        QTest::addRow("empty") << "Current"
                               << "Left"
                               << "";
    }
    void writesTextValuesUnderTheProgramKey()
    {
        QFETCH(QString, section);
        QFETCH(QString, ident);
        QFETCH(QString, text);
        {
            TRegIniFile store(ProgramKey);
            QCOMPARE(store.Location(),
                     QStringLiteral("HKEY_CURRENT_USER\\Software\\Harvik\\Tolmar's Trevlo"));
            store.WriteString(section.toStdString(), ident.toStdString(), text.toStdString());
        }
        const auto [type, data] = Query(section, ident);
        QCOMPARE(type, QStringLiteral("REG_SZ"));
        // reg.exe prints in the console's code page: only ASCII comes back as it went in.
        if (text.toUtf8() == text.toLatin1())
            QCOMPARE(data, text);
        // A second store object has to get the text from the registry, not from anything the first
        // one might remember. The default "?" matches no row, so a missing value cannot pass.
        TRegIniFile again(ProgramKey);
        QCOMPARE(QString::fromStdString(
                     again.ReadString(section.toStdString(), ident.toStdString(), "?")),
                 text);
    }

    // The window's placement as seven text values in "Current".
    void savesThePlacementAsText()
    {
        QWidget form;
        form.setGeometry(40, 50, 640, 480);
        {
            TRegIniFile store(ProgramKey);
            SaveFormPlacement(&form, store, "Current", "", PlacementFlags);
        }
        for (const char* value : {"Top", "Left", "Height", "Width", "State", "Visible", "Style"}) {
            const auto [type, data] = Query(QStringLiteral("Current"), QLatin1String(value));
            QVERIFY2(type == QLatin1String("REG_SZ"),
                     qPrintable(QString("%1: %2 %3").arg(value, type, data)));
            bool number = false;
            // An empty text also clears the flag, so a value without data fails here.
            data.toInt(&number);
            QVERIFY2(number, qPrintable(QString("%1 is not a number: %2").arg(value, data)));
        }
        QCOMPARE(Query("Current", "Width").second, QStringLiteral("640"));
        QCOMPARE(Query("Current", "State").second, QStringLiteral("0"));
    }

    void readsWhatRegExeWrote_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("data");
        // True if ReadString must return the data unchanged, false if it must throw.
        QTest::addColumn<bool>("text");
        QTest::addRow("text") << "REG_SZ"
                              << "Midi Through Port-0" << true;
        QTest::addRow("a number as text") << "REG_SZ"
                                          << "300" << true;
        // The same digits as in the row above, so only the registry type decides between reading
        // and refusing.
        QTest::addRow("a DWORD") << "REG_DWORD"
                                 << "300" << false;
        QTest::addRow("binary") << "REG_BINARY"
                                << "0A0B" << false;
        // The C++ literal passes a\0b to reg.exe, which takes \0 as the separator and stores two
        // strings, "a" and "b".
        QTest::addRow("several texts") << "REG_MULTI_SZ"
                                       << "a\\0b" << false;
    }
    void readsWhatRegExeWrote()
    {
        QFETCH(QString, type);
        QFETCH(QString, data);
        QFETCH(bool, text);
        QCOMPARE(Reg({"add", RegistryKey + "\\MidiDevices", "/v", "MidiIn", "/t", type, "/d", data,
                      "/f"})
                     .ExitCode,
                 0);
        TRegIniFile store(ProgramKey);
        if (text) {
            QCOMPARE(QString::fromStdString(store.ReadString("MidiDevices", "MidiIn", "?")), data);
        } else {
            // Falling back to the default "?" would fail here as well: a value of the wrong type
            // must not look like a missing one.
            QVERIFY_THROWS_EXCEPTION(ESettingsError,
                                     (void)store.ReadString("MidiDevices", "MidiIn", "?"));
        }
    }
};

// The placement test creates a QWidget, which needs a QApplication, so the GUI-less main would not
// do.
QTEST_MAIN(TstRegistry)
#include "tst_registry.moc"
