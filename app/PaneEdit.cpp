#include "PaneEdit.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>

namespace {

// The plain text of an offer, or nothing. formats() is asked first: an offer without formats
// (the X clipboard with no owner) is answered without a round trip to another program.
bool OfferedText(const QMimeData* source, QString& text)
{
    if (!source || source->formats().isEmpty() || !source->hasText())
        return false;
    text = source->text();
    return !text.isEmpty();
}

} // namespace

TPaneEdit::TPaneEdit(QWidget* parent) : QPlainTextEdit(parent) {}

QString TPaneEdit::WithoutLineSeparators(QString text)
{
    text.replace(QChar::LineSeparator, QChar::ParagraphSeparator);
    return text;
}

bool TPaneEdit::canInsertFromMimeData(const QMimeData* source) const
{
    QString text;
    return OfferedText(source, text);
}

void TPaneEdit::insertFromMimeData(const QMimeData* source)
{
    QString text;
    if (!OfferedText(source, text))
        return;
    // Qt's own insertion, on an offer that holds exactly one format: the text.
    QMimeData plain;
    plain.setText(WithoutLineSeparators(std::move(text)));
    QPlainTextEdit::insertFromMimeData(&plain);
}

void TPaneEdit::keyPressEvent(QKeyEvent* event)
{
    const bool lineSeparatorKey = event->matches(QKeySequence::InsertLineSeparator);
    if (!lineSeparatorKey && !event->text().contains(QChar::LineSeparator)) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    // The same key as a plain Enter (or the same text with paragraph breaks), so that undo,
    // overwrite mode and scrolling behave as they do for any other key.
    QKeyEvent plain(event->type(), lineSeparatorKey ? Qt::Key_Return : event->key(),
                    lineSeparatorKey ? Qt::NoModifier : event->modifiers(), event->nativeScanCode(),
                    event->nativeVirtualKey(), event->nativeModifiers(),
                    lineSeparatorKey ? QStringLiteral("\r") : WithoutLineSeparators(event->text()),
                    event->isAutoRepeat(), static_cast<quint16>(event->count()));
    QPlainTextEdit::keyPressEvent(&plain);
    event->setAccepted(plain.isAccepted());
}

void TPaneEdit::inputMethodEvent(QInputMethodEvent* event)
{
    if (!event->commitString().contains(QChar::LineSeparator)) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    QInputMethodEvent plain(event->preeditString(), event->attributes());
    plain.setCommitString(WithoutLineSeparators(event->commitString()), event->replacementStart(),
                          event->replacementLength());
    QPlainTextEdit::inputMethodEvent(&plain);
    event->setAccepted(plain.isAccepted());
}
