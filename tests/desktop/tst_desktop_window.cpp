// The main window as the desktop meets it: files dropped onto the outgoing pane, the File
// menu's keys, the About window's Escape and title, the names screen readers read.
#include "DesktopFiles.h"
#include "General.h"
#include "Splash1.h"
#include "Unit1.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

constexpr int WaitMs = 30000;

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A drag that enters the pane, moves over it and is dropped, as Qt delivers a real one.
// Answers whether the pane accepted the drop.
bool DropOnto(QWidget* target, QMimeData* data)
{
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

QMimeData* FileDrag(const QStringList& paths)
{
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls.append(QUrl::fromLocalFile(path));
    data->setUrls(urls);
    return data;
}

QString AccessibleName(QObject* object)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(object);
    return face ? face->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

} // namespace

class TestDesktopWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void droppedFilesAppendInOrder_data();
    void droppedFilesAppendInOrder();
    void dropOfNonFilesIsLeftToThePane();
    void commandLineArgumentsNameLocalFiles_data();
    void commandLineArgumentsNameLocalFiles();
    void fileMenuKeysLeaveThePanesTheirOwn();
    void ctrlQClosesTheWindow();
    void aboutHasItsTitleAndClosesOnEscape();
    void partsHaveAccessibleNames();

private:
    std::unique_ptr<TForm1> form_;
    std::unique_ptr<QTemporaryDir> dir_;
};

void TestDesktopWindow::initTestCase()
{
    GeneralInitialization();
    Unit1Initialization();
}

void TestDesktopWindow::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    qputenv("XDG_CONFIG_HOME", dir_->filePath("config").toUtf8());
    form_ = std::make_unique<TForm1>();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    WriteFile(dir_->filePath("a.syx"), QByteArray::fromHex("F04110421240007F0041F7F043F7"));
    WriteFile(dir_->filePath("b.syx"), QByteArray::fromHex("C005"));
    WriteFile(dir_->filePath("empty.syx"), QByteArray());
    QVERIFY(QDir(dir_->path()).mkdir("folder.syx"));
}

void TestDesktopWindow::cleanup()
{
    form_.reset();
    dir_.reset();
}

// What a drop adds must be exactly what File > Open adds for the same files one after the
// other, and a file that fails must say so and stop the files after it, never hide behind the
// next file's success.
void TestDesktopWindow::droppedFilesAppendInOrder_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("pane");
    // The status line's text, %1 standing for the full path of the file it names.
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("named");

    const QString a = QStringLiteral("F0 41 10 42 12 40 00 7F 00 41 F7 \nF0 43 F7 ");
    const QString b = QStringLiteral("C0 05 ");
    const QString loaded = QStringLiteral("%1 was loaded succesfully.");
    const QString notOpened = QStringLiteral("Could not open %1");
    QTest::addRow("one file") << QStringList{"a.syx"} << a << loaded << "a.syx";
    QTest::addRow("in the order dropped")
        << QStringList{"b.syx", "a.syx", "b.syx"} << b + "\n" + a + "\n" + b << loaded << "b.syx";
    QTest::addRow("empty file adds no line")
        << QStringList{"empty.syx", "b.syx", "empty.syx"} << b << loaded << "empty.syx";
    QTest::addRow("missing file stops the rest")
        << QStringList{"b.syx", "missing.syx", "a.syx"} << b << notOpened << "missing.syx";
    QTest::addRow("missing first file loads nothing")
        << QStringList{"missing.syx", "a.syx"} << QString() << notOpened << "missing.syx";
    QTest::addRow("folder stops the rest")
        << QStringList{"a.syx", "folder.syx", "b.syx"} << a << notOpened << "folder.syx";
}

void TestDesktopWindow::droppedFilesAppendInOrder()
{
    QFETCH(QStringList, files);
    QFETCH(QString, pane);
    QFETCH(QString, status);
    QFETCH(QString, named);

    // What the pane held before stays in front.
    form_->SXMemo->setPlainText(QStringLiteral("90 3C 64 "));
    QStringList paths;
    for (const QString& file : files)
        paths.append(dir_->filePath(file));
    std::unique_ptr<QMimeData> data(FileDrag(paths));
    QVERIFY(DropOnto(form_->SXMemo->viewport(), data.get()));
    QTRY_COMPARE_WITH_TIMEOUT(form_->StatusLine(), status.arg(dir_->filePath(named)), WaitMs);
    QCOMPARE(form_->SXMemo->toPlainText(),
             pane.isEmpty() ? QStringLiteral("90 3C 64 ") : "90 3C 64 \n" + pane);
    // As after File > Open, Save As then starts beside the files.
    QCOMPARE(form_->SaveDlg->directory().canonicalPath(), QDir(dir_->path()).canonicalPath());
}

void TestDesktopWindow::dropOfNonFilesIsLeftToThePane()
{
    // Text dragged from the incoming pane or another program goes in as text, as before; a
    // web address among the files is no file to open either.
    std::unique_ptr<QMimeData> text(new QMimeData);
    text->setText(QStringLiteral("F0 7E 7F 06 01 F7"));
    DropOnto(form_->SXMemo->viewport(), text.get());
    QCOMPARE(form_->SXMemo->toPlainText(), QStringLiteral("F0 7E 7F 06 01 F7"));

    std::unique_ptr<QMimeData> mixed(FileDrag({dir_->filePath("a.syx")}));
    mixed->setUrls(mixed->urls() << QUrl(QStringLiteral("https://harvik.org/bank.syx")));
    QVERIFY(DroppedFiles(mixed.get()).isEmpty());
    QTest::qWait(50);
    QVERIFY(!form_->StatusLine().contains(QStringLiteral("loaded")));
}

void TestDesktopWindow::commandLineArgumentsNameLocalFiles_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("file");
    const QString here = QDir::currentPath();
    QTest::addRow("relative path") << "bank.syx" << here + "/bank.syx";
    QTest::addRow("absolute path") << "/tmp/x/../bank.syx"
                                   << "/tmp/bank.syx";
    QTest::addRow("file URL") << "file:///tmp/My%20Bank.syx"
                              << "/tmp/My Bank.syx";
    QTest::addRow("colon in a path") << "a:b.syx" << here + "/a:b.syx";
    QTest::addRow("remote URL") << "file://host.example/x.syx" << QString();
}

void TestDesktopWindow::commandLineArgumentsNameLocalFiles()
{
    QFETCH(QString, argument);
    QFETCH(QString, file);
    QCOMPARE(CommandLineFile(argument), file);
}

void TestDesktopWindow::fileMenuKeysLeaveThePanesTheirOwn()
{
    const QList<QPair<QAction*, QKeySequence>> keys{
        {form_->Open1, QKeySequence(QStringLiteral("Ctrl+O"))},
        {form_->SaveAs1, QKeySequence(QStringLiteral("Ctrl+S"))},
        {form_->Close1, QKeySequence(QStringLiteral("Ctrl+Q"))}};
    for (const auto& [action, key] : keys) {
        QCOMPARE(action->shortcut(), key);
        // The menu shows the key beside the entry.
        QVERIFY(form_->File1->actions().contains(action));
    }
    // Ctrl+A still selects the pane's text; Ctrl+X, Ctrl+Z still edit it.
    form_->activateWindow();
    form_->SXMemo->setFocus();
    QTest::keyClicks(form_->SXMemo, QStringLiteral("F0 F7"));
    QTest::keyClick(form_->SXMemo, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(form_->SXMemo->textCursor().selectedText(), QStringLiteral("F0 F7"));
    QTest::keyClick(form_->SXMemo, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(form_->SXMemo->toPlainText(), QString());
    QTest::keyClick(form_->SXMemo, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(form_->SXMemo->toPlainText(), QStringLiteral("F0 F7"));
}

void TestDesktopWindow::ctrlQClosesTheWindow()
{
    QSignalSpy closed(form_.get(), &TForm1::Closed);
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    form_->SXMemo->setFocus();
    QTest::keyClick(form_->SXMemo, Qt::Key_Q, Qt::ControlModifier);
    QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, WaitMs);
    QVERIFY(!form_->isVisible());
}

void TestDesktopWindow::aboutHasItsTitleAndClosesOnEscape()
{
    TSplashForm1 splash;
    form_->SetSplashWindow(&splash);
    QCOMPARE(splash.windowTitle(), QStringLiteral("About Tolmar's Trevlo"));
    splash.Image1->OnClick();
    QVERIFY(!splash.isVisible());
    form_->About1->trigger();
    QVERIFY(splash.isVisible());
    QTest::keyClick(&splash, Qt::Key_Escape);
    QVERIFY(!splash.isVisible());
    // Other keys leave it be.
    form_->About1->trigger();
    QTest::keyClick(&splash, Qt::Key_Space);
    QVERIFY(splash.isVisible());
}

void TestDesktopWindow::partsHaveAccessibleNames()
{
    const QList<QPair<QObject*, QString>> names{
        {form_->SXMemo, "Midi Out"},      {form_->SXInput, "Midi In"},
        {form_->BSend, "Send (F4)"},      {form_->BClear, "Clear Out"},
        {form_->BClearInput, "Clear In"}, {form_->PStatusBar, "Status line"},
        {form_->File1, "File"},           {form_->MidiIn1, "Midi In"},
        {form_->MidiOut1, "Midi Out"},    {form_->Help1, "Help"},
    };
    for (const auto& [object, name] : names)
        QCOMPARE(AccessibleName(object), name);
    // The status line's label reads out whatever it says now.
    form_->SetStatusLine(QStringLiteral("Sys Ex was sent succesfully."));
    QCOMPARE(AccessibleName(form_->StatusPanel), QStringLiteral("Sys Ex was sent succesfully."));
}

QTEST_MAIN(TestDesktopWindow)
#include "tst_desktop_window.moc"
