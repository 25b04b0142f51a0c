/*
 * Drives the restored main form end to end with the Loopback as both its Midi In and its Midi Out.
 * One test starts recording to a temporary folder, sends two SysEx lines with a single click and
 * takes the file's path from the status line. The file's bytes and the incoming pane are compared
 * with what was typed. Recording is then switched off, and a second Send must add no file.
 */
#include "General.h"
#include "Loopback.h"
#include "Midimenu.h"
#include "RecordToFolder.h"
#include "RestoredForm.h"
#include "Unit1.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Midi In > Record to folder... in the real window over the Loopback: each dump Send puts on
// the wire comes back and lands in a file of its own, and the status line names it.

namespace {

// An upper bound: the QTRY macros go on as soon as their condition holds, so a passing run does
// not wait this long.
constexpr int WaitMs = 120000;

QAction* LoopbackEntry(QMenu* menu)
{
    for (QAction* entry : menu->actions())
        if (TMidiMenuBase::Caption(entry) == midisvc::LoopbackName)
            return entry;
    return nullptr;
}

// An unreadable path gives a marker text instead of an empty array, so a missing file can't pass
// for an empty one.
QByteArray Read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class TestRecordWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        GeneralInitialization();
        Unit1Initialization();
    }

    void eachDumpLandsInAFileOfItsOwn()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Set before the form is built, so that a lookup of the XDG configuration directory made
        // from here on lands in the temporary one.
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
        TRestoredForm form;
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QTRY_VERIFY_WITH_TIMEOUT(form.Restored, WaitMs);
        QAction* in = LoopbackEntry(form.MidiIn1);
        QAction* out = LoopbackEntry(form.MidiOut1);
        QVERIFY(in && out);
        in->trigger();
        out->trigger();

        const QString folder = dir.filePath("dumps");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(form.MidiIn1->actions().contains(form.RecordToFolder->RecordToFolder1));
        form.RecordToFolder->RecordTo(folder);
        QVERIFY(form.RecordToFolder->RecordToFolder1->isChecked());

        form.SXMemo->setPlainText("F0 41 10 42 12 40 00 7F 00 41 F7\nF0 43 10 4C 00 00 7E 00 F7");
        form.BSend->click();
        QTRY_VERIFY_WITH_TIMEOUT(form.StatusLine().endsWith(".syx was saved succesfully."), WaitMs);
        const QString path =
            form.StatusLine().chopped(QStringLiteral(" was saved succesfully.").size());
        QVERIFY2(path.startsWith(folder + '/') && path.endsWith(" Roland data-set.syx"),
                 qPrintable(path));
        QCOMPARE(Read(path).toHex().toUpper(),
                 QByteArray("F04110421240007F0041F7F043104C00007E00F7"));
        // The incoming pane shows what arrived as ever.
        QCOMPARE(form.SXInput->toPlainText(),
                 QStringLiteral("F0 41 10 42 12 40 00 7F 00 41 F7 \nF0 43 10 4C 00 00 7E 00 F7 "));

        // Unchecked, it records no more.
        form.RecordToFolder->RecordToFolder1->trigger();
        QVERIFY(!form.RecordToFolder->Recording());
        form.BSend->click();
        // A file that must not appear gives no event to wait for, so the test allows a fixed time
        // and then counts.
        QTest::qWait(1500);
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 1);
    }
};

QTEST_MAIN(TestRecordWindow)
#include "tst_record_window.moc"
