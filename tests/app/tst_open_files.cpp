// Files named at start-up or dropped onto the outgoing pane go through OpenFiles: each is
// loaded in turn, the run ends at the first that cannot be loaded, and the answer says
// whether all were. A file that loads with a note on the status line is loaded all the same.
#include "General.h"
#include "RestoredForm.h"
#include "Unit1.h"

#include <QFile>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// A MIDI file with one SysEx beside two channel events and a meta event, which a load leaves
// out and says so before its success.
const QByteArray SongWithNotes = QByteArray::fromHex("4D546864000000060000000101E0"
                                                     "4D54726B00000015 00903C40 00FF0100 0A3C00 "
                                                     "00F0034301F7 00FF2F00");

} // namespace

class TestOpenFiles : public QObject
{
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<TRestoredForm> form_;

    QString Path(const QString& name) const { return dir_.filePath(name); }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        qputenv("XDG_CONFIG_HOME", dir_.filePath("config").toUtf8());
        GeneralInitialization();
        Unit1Initialization();
        const std::pair<const char*, QByteArray> files[] = {
            {"a.syx", QByteArray::fromHex("F04301F7")},
            {"b.syx", QByteArray::fromHex("F0410242F7")},
            {"song.mid", SongWithNotes},
        };
        for (const auto& [name, bytes] : files) {
            QFile file(Path(QString::fromLatin1(name)));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        }
    }
    void init()
    {
        form_ = std::make_unique<TRestoredForm>();
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    }
    void cleanup() { form_.reset(); }

    void answerAndPaneFollowTheLoads_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("all");
        QTest::addColumn<QString>("pane");
        QTest::addColumn<QString>("status");

        QTest::addRow("one that loads whole") << QStringList{"a.syx"} << true << "F0 43 01 F7 "
                                              << "a.syx was loaded succesfully.";
        QTest::addRow("one that loads with a note, then the next")
            << QStringList{"song.mid", "b.syx"} << true << "F0 43 01 F7 \nF0 41 02 42 F7 "
            << "b.syx was loaded succesfully.";
        QTest::addRow("the last one loads with a note")
            << QStringList{"a.syx", "song.mid"} << true << "F0 43 01 F7 \nF0 43 01 F7 "
            << "2 channel events and 1 meta event were left out. song.mid was loaded "
               "succesfully.";
        QTest::addRow("one that fails ends the run")
            << QStringList{"missing.syx", "a.syx"} << false << ""
            << "Could not open missing.syx";
        QTest::addRow("a failure keeps the files before it")
            << QStringList{"a.syx", "missing.syx", "b.syx"} << false << "F0 43 01 F7 "
            << "Could not open missing.syx";
    }
    void answerAndPaneFollowTheLoads()
    {
        QFETCH(QStringList, files);
        QFETCH(bool, all);
        QFETCH(QString, pane);
        QFETCH(QString, status);
        QStringList paths;
        for (const QString& name : files)
            paths << Path(name);
        // Messages name the file with its whole path.
        status.replace(QRegularExpression(QStringLiteral("([a-z]+\\.(syx|mid))")),
                       dir_.path() + QStringLiteral("/\\1"));

        QCOMPARE(form_->OpenFiles(paths), all);
        QCOMPARE(form_->SXMemo->toPlainText(), pane);
        QCOMPARE(form_->StatusLine(), status);
    }
};

QTEST_MAIN(TestOpenFiles)
#include "tst_open_files.moc"
