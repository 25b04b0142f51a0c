// Hex in the panes as the X server draws it (Xvfb under openbox, through x11-session.sh): lines
// of different digits end in the same column of the screen, and a dump line wider than the pane
// wraps into rows of whole pairs.
#include "General.h"
#include "Unit1.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

// The rightmost screen column in which the pane's text of one block has ink, from a picture
// of the whole screen: the pane's background is lighter than any glyph's darker pixels.
int InkRight(const QImage& screen, const QPlainTextEdit& pane, int block)
{
    // The caret's rectangle at the block's start spans the height of its first row.
    const QRect row = pane.cursorRect(QTextCursor(pane.document()->findBlockByNumber(block)));
    const QPoint topLeft = pane.viewport()->mapToGlobal(QPoint(0, row.top()));
    int right = -1;
    for (int y = topLeft.y(); y <= topLeft.y() + row.height(); ++y)
        for (int x = topLeft.x(); x < topLeft.x() + pane.viewport()->width(); ++x)
            if (qGray(screen.pixel(x, y)) < 128)
                right = std::max(right, x);
    return right;
}

} // namespace

class TestHexColumns : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void typedLinesEndInTheSameColumn();
    void wrappedDumpLineBreaksBetweenPairs();

private:
    std::unique_ptr<TForm1> form_;
};

void TestHexColumns::initTestCase()
{
    GeneralInitialization();
    Unit1Initialization();
    form_ = std::make_unique<TForm1>();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    form_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form_.get()));
}

void TestHexColumns::typedLinesEndInTheSameColumn()
{
    QPlainTextEdit* pane = form_->SXMemo;
    pane->setFocus();
    // The widest and the narrowest digits of a proportional font, ten pairs each.
    QTest::keyClicks(pane, QStringLiteral("FF FF FF FF FF FF FF FF FF FF"));
    QTest::keyClick(pane, Qt::Key_Return);
    QTest::keyClicks(pane, QStringLiteral("11 11 11 11 11 11 11 11 11 11"));
    // The caret stays off the lines it would otherwise darken.
    QTest::keyClick(pane, Qt::Key_Return);
    pane->repaint();
    QTest::qWait(200);
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const int wide = InkRight(screen, *pane, 0);
    const int narrow = InkRight(screen, *pane, 1);
    QVERIFY2(wide > 0 && narrow > 0, "both lines are drawn");
    // "F" reaches the right edge of its cell; "1" ends a pixel or so before it.
    QVERIFY2(std::abs(wide - narrow) <= 1,
             qPrintable(QStringLiteral("FF... ends at x %1, 11... at %2").arg(wide).arg(narrow)));
}

void TestHexColumns::wrappedDumpLineBreaksBetweenPairs()
{
    QPlainTextEdit* pane = form_->SXMemo;
    // A dump line as a loaded file gives it: 84 pairs, each with its space.
    QString line;
    for (int i = 0; i < 84; ++i)
        line += QStringLiteral("%1 ").arg(i, 2, 16, QLatin1Char('0')).toUpper();
    pane->setPlainText(line);
    const QTextLayout* layout = pane->document()->firstBlock().layout();
    QVERIFY(layout->lineCount() > 1);
    const int rowLength = layout->lineAt(0).textLength();
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine row = layout->lineAt(i);
        QVERIFY2(row.textStart() % 3 == 0, qPrintable(QString::number(row.textStart())));
        if (i + 1 < layout->lineCount())
            QCOMPARE(row.textLength(), rowLength);
    }
}

QTEST_MAIN(TestHexColumns)
#include "tst_hex_columns.moc"
