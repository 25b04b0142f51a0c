#include "PlainTextPane.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <utility>

namespace {

// Characters of lines held back before they go into the document (4 MB of UTF-16).
constexpr qsizetype FlushChars = qsizetype(2) << 20;

} // namespace

int TPlainTextPane::DocumentLines() const
{
    const QTextDocument* document = edit_.document();
    // An empty document still has one empty block; it holds no line.
    if (document->blockCount() == 1 && document->firstBlock().length() <= 1)
        return 0;
    return document->blockCount();
}

int TPlainTextPane::LineCount() const
{
    return DocumentLines() + pendingLines_;
}

QString TPlainTextPane::Line(int index) const
{
    const int inDocument = DocumentLines();
    if (index < inDocument)
        return edit_.document()->findBlockByNumber(index).text();
    return pending_.section(QLatin1Char('\n'), index - inDocument, index - inDocument);
}

void TPlainTextPane::AppendLine(const std::string& line)
{
    const QString text = QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
    if (depth_ == 0) {
        InsertAtEnd(text);
        return;
    }
    if (pendingLines_ > 0)
        pending_ += QLatin1Char('\n');
    pending_ += text;
    ++pendingLines_;
}

void TPlainTextPane::AppendText(std::string_view lines)
{
    if (lines.empty())
        return;
    if (lines.back() == '\n')
        lines.remove_suffix(1);
    if (lines.empty())
        return AppendLine(std::string());
    const QLatin1StringView text(lines.data(), static_cast<qsizetype>(lines.size()));
    if (depth_ == 0) {
        InsertAtEnd(QString(text));
        return;
    }
    if (pendingLines_ > 0)
        pending_ += QLatin1Char('\n');
    pending_ += text;
    pendingLines_ += static_cast<int>(std::count(lines.begin(), lines.end(), '\n')) + 1;
    if (pending_.size() >= FlushChars)
        Flush();
}

void TPlainTextPane::Flush()
{
    const bool first = flushedFrom_ < 0;
    if (first)
        flushedFrom_ = edit_.document()->characterCount() - 1;
    InsertAtEnd(pending_, !first);
    // Kept for the next block of lines: its size is about the same.
    pending_.resize(0);
    pendingLines_ = 0;
}

void TPlainTextPane::BeginUpdate()
{
    ++depth_;
}

void TPlainTextPane::EndUpdate(bool keep) noexcept
{
    if (depth_ == 0)
        return;
    if (--depth_ > 0 && keep)
        return;
    // Dropping the lines of an inner bracket drops all lines held back: the outer bracket's
    // lines cannot be told apart from them any more, and half a batch is worse than none.
    QString text;
    text.swap(pending_);
    pendingLines_ = 0;
    const int flushedFrom = std::exchange(flushedFrom_, -1);
    try {
        if (!keep && flushedFrom >= 0) {
            // The lines that went in early come out again, in the same undo step.
            QTextCursor cursor(edit_.document());
            cursor.joinPreviousEditBlock();
            cursor.setPosition(flushedFrom);
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            cursor.endEditBlock();
        }
        if (!keep || text.isEmpty())
            return;
        InsertAtEnd(text, flushedFrom >= 0);
    } catch (...) {
        // Out of memory while the document grows; the pane keeps what it had.
    }
}

void TPlainTextPane::InsertAtEnd(const QString& text, bool joinPrevious)
{
    QScrollBar* bar = edit_.verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    QTextCursor cursor(edit_.document());
    cursor.movePosition(QTextCursor::End);
    if (joinPrevious)
        cursor.joinPreviousEditBlock();
    else
        cursor.beginEditBlock();
    if (DocumentLines() > 0)
        cursor.insertBlock();
    cursor.insertText(text);
    cursor.endEditBlock();
    if (atEnd)
        bar->setValue(bar->maximum());
}

void TStatusBarLine::SetText(const QString& text)
{
    panel_.setText(text);
}

QString TStatusBarLine::Text() const
{
    return panel_.text();
}

void TStatusBarLine::RepaintNow()
{
    panel_.repaint();
    bar_.repaint();
}
