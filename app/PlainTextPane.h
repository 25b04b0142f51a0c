#pragma once

#include "PaneLines.h"

#include <QString>

class QPlainTextEdit;
class QLabel;
class QStatusBar;

// A QPlainTextEdit as the workbench sees it. Its lines are the document's blocks (the lines as
// typed, loaded or pasted), never the rows of its word wrap. Lines appended inside an update
// bracket are gathered and inserted as one edit when the outermost bracket ends: one layout
// pass for a thousand lines instead of a thousand, which keeps a large dump from freezing the
// window. Once the lines held back make a large text (a file being loaded) they go into the
// document at once, in the same step of its undo stack, so that the text never exists twice
// in full. A view that was scrolled to the end stays at the end.
class TPlainTextPane final : public TPaneLines
{
public:
    explicit TPlainTextPane(QPlainTextEdit& edit) noexcept : edit_(edit) {}

    [[nodiscard]] int LineCount() const override;
    [[nodiscard]] QString Line(int index) const override;
    void AppendLine(const std::string& line) override;
    void AppendText(std::string_view lines) override;
    void BeginUpdate() override;
    void EndUpdate(bool keep) noexcept override;

private:
    [[nodiscard]] int DocumentLines() const;
    void InsertAtEnd(const QString& text, bool joinPrevious = false);
    // Moves the lines held back into the document while the bracket stays open.
    void Flush();

    QPlainTextEdit& edit_;
    int depth_ = 0;
    // Lines held back by the open bracket, joined by line feeds.
    QString pending_;
    int pendingLines_ = 0;
    // Where the document ended when the bracket opened, once lines went in before its end.
    int flushedFrom_ = -1;
};

// The status line: the one panel of a status bar, shown by a label in it.
class TStatusBarLine final : public TStatusLine
{
public:
    TStatusBarLine(QStatusBar& bar, QLabel& panel) noexcept : bar_(bar), panel_(panel) {}

    void SetText(const QString& text) override;
    [[nodiscard]] QString Text() const override;
    void RepaintNow() override;

private:
    QStatusBar& bar_;
    QLabel& panel_;
};
