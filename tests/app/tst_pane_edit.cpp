// What reaches the panes of the real main window from the clipboard, a drop, the keyboard and an
// input method. Run on the offscreen platform and on a real X server (x11-session.sh), where the
// clipboard belongs to other programs: xclip stands in for them.
#include "FormWorkbench.h"
#include "General.h"
#include "IncomingPane.h"
#include "Unit1.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>

#include <csignal>
#include <memory>

namespace {

enum class TOffer
{
    Nothing,     // no program owns the clipboard, or the offer has no formats
    OwnText,     // text this program copied
    ForeignText, // text another program owns
    TextWithLineSeparator,
    ImageOnly,
    HtmlOnly,
    OwnerQuit,      // another program offered text, then quit; the window saw it go
    OwnerQuitUnseen // the same, pasted before the window has heard of it
};

const QString Before = QStringLiteral("F0 01");
const QString Text = QStringLiteral(" 02 03 F7");

bool OnX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

bool WaitUntil(const std::function<bool()>& done, int ms = 10000)
{
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

// The exit status of a program run to its end with its output thrown away; -1 when it did not run.
int Run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished() || process.exitStatus() != QProcess::NormalExit)
        return -1;
    return process.exitCode();
}

QStringList Formats(QClipboard::Mode mode)
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(mode);
    return data ? data->formats() : QStringList();
}

// Another X client that owns a selection, as a terminal or an image viewer would.
class TForeignOwner
{
public:
    ~TForeignOwner() { Quit(); }

    // Owns the selection with bytes of one X type until Quit; true once this program sees
    // the offer as a Qt format.
    bool Offer(QClipboard::Mode mode, const QByteArray& bytes, const QString& type)
    {
        const QString format =
            type == QLatin1String("UTF8_STRING") ? QStringLiteral("text/plain") : type;
        return Start(mode, bytes, type) &&
               WaitUntil([&] { return Formats(mode).contains(format); });
    }

    // The same, but this program is not asked: true once the owner has answered another
    // client.
    bool OfferUnasked(QClipboard::Mode mode, const QByteArray& bytes, const QString& type)
    {
        if (!Start(mode, bytes, type))
            return false;
        return WaitUntil([&] {
            return Run(QStringLiteral("xclip"),
                       {QStringLiteral("-o"), QStringLiteral("-selection"), Selection(mode),
                        QStringLiteral("-t"), QStringLiteral("TARGETS")}) == 0;
        });
    }

    // Still owns the selection, but answers no request for it any more.
    void Hang() { ::kill(static_cast<pid_t>(process_.processId()), SIGSTOP); }

    void Quit()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.kill();
        process_.waitForFinished();
    }

private:
    static QString Selection(QClipboard::Mode mode)
    {
        return mode == QClipboard::Selection ? QStringLiteral("primary")
                                             : QStringLiteral("clipboard");
    }

    bool Start(QClipboard::Mode mode, const QByteArray& bytes, const QString& type)
    {
        Quit();
        QFile file(dir_.filePath(QStringLiteral("offer")));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return false;
        file.close();
        // -quiet keeps xclip in the foreground: the process seen here is the owner.
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.start(QStringLiteral("xclip"),
                       {QStringLiteral("-quiet"), QStringLiteral("-selection"), Selection(mode),
                        QStringLiteral("-t"), type, QStringLiteral("-i"), file.fileName()});
        return process_.waitForStarted();
    }

    QTemporaryDir dir_;
    QProcess process_;
};

} // namespace

Q_DECLARE_METATYPE(TOffer)

class TestPaneEdit : public QObject
{
    Q_OBJECT

    std::unique_ptr<TForm1> form_;
    TForeignOwner owner_;
    QTemporaryDir dir_;

    QPlainTextEdit* Pane(const QString& name) const
    {
        // The incoming pane is read-only: incomingPaneTakesNothingIn covers it.
        Q_UNUSED(name);
        return form_->SXMemo;
    }

    // Leaves the clipboard (or the selection) holding the offer; false when that failed.
    bool MakeOffer(TOffer offer, QClipboard::Mode mode)
    {
        QClipboard* clipboard = QGuiApplication::clipboard();
        owner_.Quit();
        clipboard->clear(mode);
        if (!OnX11()) {
            // Offscreen the clipboard is this process's own; an offer with no formats is what
            // the X clipboard hands out when nobody owns it.
            auto* data = new QMimeData;
            switch (offer) {
            case TOffer::Nothing:
            case TOffer::OwnerQuit:
            case TOffer::OwnerQuitUnseen:
                break;
            case TOffer::OwnText:
            case TOffer::ForeignText:
                data->setText(Text);
                break;
            case TOffer::TextWithLineSeparator:
                data->setText(QStringLiteral(" 02") + QChar::LineSeparator +
                              QStringLiteral("03 F7"));
                break;
            case TOffer::ImageOnly:
                data->setImageData(QImage(4, 4, QImage::Format_RGB32));
                break;
            case TOffer::HtmlOnly:
                data->setHtml(QStringLiteral("<b>02 03</b>"));
                break;
            }
            clipboard->setMimeData(data, mode);
            return true;
        }
        switch (offer) {
        case TOffer::Nothing:
            return WaitUntil([&] { return Formats(mode).isEmpty(); });
        case TOffer::OwnText:
            clipboard->setText(Text, mode);
            return true;
        case TOffer::ForeignText:
            return owner_.Offer(mode, Text.toUtf8(), QStringLiteral("UTF8_STRING"));
        case TOffer::TextWithLineSeparator:
            return owner_.Offer(mode,
                                (QStringLiteral(" 02") + QChar::LineSeparator + "03 F7").toUtf8(),
                                QStringLiteral("UTF8_STRING"));
        case TOffer::ImageOnly: {
            QByteArray png;
            {
                QBuffer buffer(&png);
                buffer.open(QIODevice::WriteOnly);
                QImage(4, 4, QImage::Format_RGB32).save(&buffer, "PNG");
            }
            return owner_.Offer(mode, png, QStringLiteral("image/png"));
        }
        case TOffer::HtmlOnly:
            return owner_.Offer(mode, "<b>02 03</b>", QStringLiteral("text/html"));
        case TOffer::OwnerQuit:
            if (!owner_.Offer(mode, Text.toUtf8(), QStringLiteral("UTF8_STRING")))
                return false;
            owner_.Quit();
            return WaitUntil([&] { return Formats(mode).isEmpty(); });
        case TOffer::OwnerQuitUnseen:
            if (!owner_.Offer(mode, Text.toUtf8(), QStringLiteral("UTF8_STRING")))
                return false;
            owner_.Quit();
            return true;
        }
        return false;
    }

    static QString Pasted(TOffer offer)
    {
        switch (offer) {
        case TOffer::OwnText:
        case TOffer::ForeignText:
            return Before + Text;
        case TOffer::TextWithLineSeparator:
            return Before + QStringLiteral(" 02\n03 F7");
        default:
            return Before;
        }
    }

    static void AddOfferRows(const char* route)
    {
        const std::pair<const char*, TOffer> offers[] = {
            {"nothing", TOffer::Nothing},
            {"own text", TOffer::OwnText},
            {"foreign text", TOffer::ForeignText},
            {"text with line separator", TOffer::TextWithLineSeparator},
            {"image only", TOffer::ImageOnly},
            {"html only", TOffer::HtmlOnly},
            {"owner quit", TOffer::OwnerQuit},
            {"owner quit unseen", TOffer::OwnerQuitUnseen},
        };
        for (const char* pane : {"SXMemo"}) {
            for (const auto& [name, offer] : offers)
                QTest::addRow("%s, %s, %s", pane, route, name) << QString(pane) << offer;
        }
    }

private slots:
    void initTestCase()
    {
        GeneralInitialization();
        Unit1Initialization();
        if (OnX11())
            QVERIFY2(Run(QStringLiteral("xclip"), {QStringLiteral("-version")}) == 0,
                     "xclip is needed to own the X clipboard as another program");
    }

    void init()
    {
        form_ = std::make_unique<TForm1>();
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        form_->SXMemo->setPlainText(Before);
        form_->SXMemo->moveCursor(QTextCursor::End);
        form_->SXInput->setPlainText(Before);
    }

    void cleanup()
    {
        owner_.Quit();
        form_.reset();
    }

    void pasteKey_data()
    {
        QTest::addColumn<QString>("pane");
        QTest::addColumn<TOffer>("offer");
        AddOfferRows("Ctrl+V");
    }

    // Ctrl+V pastes whatever the clipboard holds, without asking first whether it can.
    void pasteKey()
    {
        QFETCH(QString, pane);
        QFETCH(TOffer, offer);
        QVERIFY(MakeOffer(offer, QClipboard::Clipboard));
        QPlainTextEdit* edit = Pane(pane);
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(edit->toPlainText(), Pasted(offer));
    }

    // An owner that no longer answers: the window waits for it as long as Qt does, then pastes
    // nothing.
    void pasteFromAHungOwner()
    {
        if (!OnX11())
            QSKIP("only another X client can hang");
        QGuiApplication::clipboard()->clear();
        QVERIFY(owner_.OfferUnasked(QClipboard::Clipboard, Text.toUtf8(),
                                    QStringLiteral("UTF8_STRING")));
        owner_.Hang();
        // The window learns of the new owner, but has not asked it what it offers.
        QTest::qWait(100);
        form_->SXMemo->setFocus();
        QTest::keyClick(form_->SXMemo, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(form_->SXMemo->toPlainText(), Before);
    }

    void pasteFromContextMenu_data()
    {
        QTest::addColumn<QString>("pane");
        QTest::addColumn<TOffer>("offer");
        AddOfferRows("context menu");
    }

    // The menu's Paste is offered only for text; the clipboard may change while the menu is
    // open, so a Paste picked then meets whatever it holds by that time.
    void pasteFromContextMenu()
    {
        QFETCH(QString, pane);
        QFETCH(TOffer, offer);
        QPlainTextEdit* edit = Pane(pane);
        const bool quitsLater = offer == TOffer::OwnerQuit || offer == TOffer::OwnerQuitUnseen;
        QVERIFY(MakeOffer(quitsLater ? TOffer::ForeignText : offer, QClipboard::Clipboard));
        const std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
        auto* paste = menu->findChild<QAction*>(QStringLiteral("edit-paste"));
        QVERIFY(paste);
        QCOMPARE(paste->isEnabled(), Pasted(quitsLater ? TOffer::ForeignText : offer) != Before);
        if (quitsLater)
            QVERIFY(MakeOffer(offer, QClipboard::Clipboard));
        if (paste->isEnabled())
            paste->trigger();
        QCOMPARE(edit->toPlainText(), Pasted(offer));
    }

    void pasteSelectionByMiddleClick_data()
    {
        QTest::addColumn<QString>("pane");
        QTest::addColumn<TOffer>("offer");
        AddOfferRows("middle click");
    }

    // X's primary selection is pasted where the middle button is clicked, and is empty far
    // more often than the clipboard.
    void pasteSelectionByMiddleClick()
    {
        if (!QGuiApplication::clipboard()->supportsSelection())
            QSKIP("this platform has no selection to paste");
        QFETCH(QString, pane);
        QFETCH(TOffer, offer);
        QPlainTextEdit* edit = Pane(pane);
        QVERIFY(MakeOffer(offer, QClipboard::Selection));
        // Past the end of the text: the click puts the cursor there.
        const QPoint end = edit->cursorRect(edit->textCursor()).center() + QPoint(40, 0);
        QTest::mouseClick(edit->viewport(), Qt::MiddleButton, Qt::NoModifier, end);
        QCOMPARE(edit->toPlainText(), Pasted(offer));
    }

    void drop_data()
    {
        QTest::addColumn<QString>("pane");
        QTest::addColumn<TOffer>("offer");
        for (const char* pane : {"SXMemo"}) {
            QTest::addRow("%s, no formats", pane) << QString(pane) << TOffer::Nothing;
            QTest::addRow("%s, text", pane) << QString(pane) << TOffer::ForeignText;
            QTest::addRow("%s, line separator", pane)
                << QString(pane) << TOffer::TextWithLineSeparator;
            QTest::addRow("%s, image", pane) << QString(pane) << TOffer::ImageOnly;
        }
    }

    // A drag from another program carries whatever that program put in it.
    void drop()
    {
        QFETCH(QString, pane);
        QFETCH(TOffer, offer);
        QPlainTextEdit* edit = Pane(pane);
        QMimeData data;
        if (offer == TOffer::ForeignText)
            data.setText(Text);
        else if (offer == TOffer::TextWithLineSeparator)
            data.setText(QStringLiteral(" 02") + QChar::LineSeparator + QStringLiteral("03 F7"));
        else if (offer == TOffer::ImageOnly)
            data.setImageData(QImage(4, 4, QImage::Format_RGB32));
        QWidget* target = edit->viewport();
        const QPoint at = edit->cursorRect(edit->textCursor()).center() + QPoint(40, 0);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QCOMPARE(enter.isAccepted(), offer != TOffer::Nothing && offer != TOffer::ImageOnly);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        QCOMPARE(edit->toPlainText(), Pasted(offer));
    }

    void incomingPaneTakesNothingIn_data()
    {
        QTest::addColumn<TOffer>("offer");
        QTest::newRow("nothing") << TOffer::Nothing;
        QTest::newRow("foreign text") << TOffer::ForeignText;
        QTest::newRow("text with line separator") << TOffer::TextWithLineSeparator;
        QTest::newRow("image only") << TOffer::ImageOnly;
    }

    // The incoming pane shows what arrived and nothing else: Ctrl+V, a middle click and a drop
    // leave it as it was, whatever the clipboard or the drag holds.
    void incomingPaneTakesNothingIn()
    {
        QFETCH(TOffer, offer);
        TIncomingPane* pane = form_->SXInput;
        const QString before = pane->toPlainText();
        QVERIFY(!before.isEmpty());
        QVERIFY(MakeOffer(offer, QClipboard::Clipboard));
        pane->setFocus();
        QTest::keyClick(pane, Qt::Key_V, Qt::ControlModifier);
        if (QGuiApplication::clipboard()->supportsSelection() &&
            MakeOffer(offer, QClipboard::Selection))
            QTest::mouseClick(pane->viewport(), Qt::MiddleButton);
        QMimeData data;
        data.setText(Text);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        QApplication::sendEvent(pane->viewport(), &enter);
        QVERIFY(!enter.isAccepted());
        QCOMPARE(pane->toPlainText(), before);
        const std::unique_ptr<QMenu> menu(pane->createStandardContextMenu({}));
        QVERIFY(!menu->findChild<QAction*>(QStringLiteral("edit-paste")));
    }

    void everyLineShownIsALine_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Shift+Return") << "Shift+Return";
        QTest::newRow("Shift+Enter on the keypad") << "Shift+Enter";
        QTest::newRow("typed line separator") << "typed";
        QTest::newRow("input method") << "input method";
        QTest::newRow("paste") << "paste";
    }

    // The line break Shift+Enter makes looks like any other: Save As (and Send, which reads
    // the lines the same way) must see two lines, not one that swallows the second.
    void everyLineShownIsALine()
    {
        QFETCH(QString, how);
        QPlainTextEdit* edit = form_->SXMemo;
        edit->clear();
        edit->setFocus();
        QTest::keyClicks(edit, QStringLiteral("F0 01 "));
        const QString separator(QChar::LineSeparator);
        if (how == QLatin1String("Shift+Return")) {
            QTest::keyClick(edit, Qt::Key_Return, Qt::ShiftModifier);
        } else if (how == QLatin1String("Shift+Enter")) {
            QTest::keyClick(edit, Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier);
        } else if (how == QLatin1String("typed")) {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, separator);
            QApplication::sendEvent(edit, &key);
        } else if (how == QLatin1String("input method")) {
            QInputMethodEvent commit;
            commit.setCommitString(separator);
            QApplication::sendEvent(edit, &commit);
        } else {
            QGuiApplication::clipboard()->setText(separator);
            QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        }
        QTest::keyClicks(edit, QStringLiteral("02 F7"));

        QCOMPARE(edit->document()->blockCount(), 2);
        QCOMPARE(edit->document()->firstBlock().text(), QStringLiteral("F0 01 "));
        QCOMPARE(edit->document()->lastBlock().text(), QStringLiteral("02 F7"));
        const QString file = dir_.filePath(QStringLiteral("typed.syx"));
        form_->Workbench->Save(file);
        QCOMPARE(form_->StatusLine(), file + QStringLiteral(" was saved succesfully."));
        QFile saved(file);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll().toHex(' '), QByteArray("f0 01 02 f7"));
    }
};

QTEST_MAIN(TestPaneEdit)
#include "tst_pane_edit.moc"
