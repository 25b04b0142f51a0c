#pragma once

#include <QPlainTextEdit>

class QMimeData;

// The text control of both panes. The workbench reads a pane line by line (its document's
// blocks), so nothing may put a line break inside a block: Shift+Enter, a pasted or dropped
// text, a typed character or an input method's text that holds a Unicode line separator
// (U+2028, which the control shows as a new line) each start a new block instead.
//
// Paste and drop take the plain text of what is offered and nothing else. Anything without
// text (an empty clipboard, one whose owner has quit, a picture) inserts nothing: Qt 6.4's
// own insertion reads the first format of an offer without checking that there is one, and
// an X clipboard with no owner offers none.
class TPaneEdit : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit TPaneEdit(QWidget* parent = nullptr);

    // text with every line separator turned into a paragraph break, the one line break that
    // the control keeps as a new block.
    [[nodiscard]] static QString WithoutLineSeparators(QString text);

protected:
    [[nodiscard]] bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
};
