#pragma once

#include "PaneLines.h"
#include "ReceivedBytes.h"

#include <QAbstractScrollArea>
#include <QString>

#include <cstdint>
#include <vector>

class QMenu;
class TIncomingPane;

// A place in the pane's text: a line and a column of it (0 to the line's length).
struct TPanePos
{
    int Line = 0;
    int Column = 0;
    friend bool operator==(const TPanePos&, const TPanePos&) = default;
    friend bool operator<(const TPanePos& a, const TPanePos& b) noexcept
    {
        return a.Line != b.Line ? a.Line < b.Line : a.Column < b.Column;
    }
    friend bool operator<=(const TPanePos& a, const TPanePos& b) noexcept { return !(b < a); }
};

// The incoming pane as the workbench reads and fills it: its lines are the store's.
class TIncomingLines final : public TPaneLines
{
public:
    explicit TIncomingLines(TIncomingPane& pane) noexcept : pane_(pane) {}

    [[nodiscard]] int LineCount() const override;
    [[nodiscard]] QString Line(int index) const override;
    // Hex text read back into bytes: a line of three pairs without a space after them is a
    // short message, any other one dump bytes.
    void AppendLine(const std::string& line) override;
    void BeginUpdate() override;
    void EndUpdate(bool keep) noexcept override;

private:
    TIncomingPane& pane_;
    int depth_ = 0;
    int linesAtBegin_ = 0;
};

// The incoming pane: what arrived, shown as hex dump lines in the panes' fixed-pitch font.
// It keeps the received bytes (TReceivedBytes), not their text: only the rows on screen are
// formatted and laid out, so a capture of any size costs about its size in memory and the
// same time to draw. A line wider than the pane wraps between pairs, as the outgoing pane's
// lines do. Read-only: the user selects (mouse, Shift with the cursor keys, Ctrl+A) and
// copies (Ctrl+C, the context menu); the selection's text is made when it is copied.
class TIncomingPane final : public QAbstractScrollArea
{
    Q_OBJECT
    // What the pane holds, for a tool that watches the window from outside (bench/pane).
    Q_PROPERTY(qulonglong byteCount READ ShownByteCount)

public:
    explicit TIncomingPane(QWidget* parent = nullptr);
    ~TIncomingPane() override;

    [[nodiscard]] TReceivedBytes& Bytes() noexcept { return bytes_; }
    [[nodiscard]] const TReceivedBytes& Bytes() const noexcept { return bytes_; }
    [[nodiscard]] TIncomingLines& Lines() noexcept { return lines_; }
    [[nodiscard]] int LineCount() const noexcept { return bytes_.LineCount(); }
    [[nodiscard]] qulonglong ShownByteCount() const noexcept { return bytes_.ByteCount(); }

    // The store grew or shrank: lays the new lines out, keeps a view that was at the end at
    // the end, and tells whoever follows the pane's contents.
    void BytesChanged();
    // Bytes of lines already shown were changed in place.
    void BytesEdited();

    // The whole text, lines joined by line feeds, and the selection's.
    [[nodiscard]] QString toPlainText() const;
    [[nodiscard]] QString SelectedText() const;
    // Replaces everything with the bytes of text, read line by line as AppendLine reads them.
    void setPlainText(const QString& text);
    void clear();
    void selectAll();
    void copy() const;
    [[nodiscard]] bool HasSelection() const noexcept { return anchor_ != cursor_; }
    [[nodiscard]] TPanePos SelectionStart() const noexcept { return std::min(anchor_, cursor_); }
    [[nodiscard]] TPanePos SelectionEnd() const noexcept { return std::max(anchor_, cursor_); }
    void Select(TPanePos anchor, TPanePos cursor);
    [[nodiscard]] TPanePos CursorPos() const noexcept { return cursor_; }
    // Puts the cursor at pos with nothing selected and scrolls it into view.
    void SetCursorPos(TPanePos pos);

    // Spans drawn with a marker background (the message list's selection), start and end each.
    void SetMarks(std::vector<std::pair<TPanePos, TPanePos>> marks);
    [[nodiscard]] const std::vector<std::pair<TPanePos, TPanePos>>& Marks() const noexcept
    {
        return marks_;
    }

    // Copy and Select All, enabled where they can do something.
    [[nodiscard]] QMenu* createStandardContextMenu(const QPoint& at);

    // The character offset of pos in toPlainText(), and the place of an offset.
    [[nodiscard]] qint64 OffsetOf(TPanePos pos) const;
    [[nodiscard]] TPanePos PosOfOffset(qint64 offset) const;
    [[nodiscard]] qint64 CharacterCount() const;
    [[nodiscard]] QString TextBetween(TPanePos from, TPanePos to) const;
    // The rectangle of the character at pos in viewport coordinates.
    [[nodiscard]] QRect CharacterRect(TPanePos pos) const;
    [[nodiscard]] TPanePos PosAt(const QPoint& point) const;

signals:
    void contentsChanged();
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void SetMetrics();
    [[nodiscard]] int PairsPerRow() const noexcept;
    [[nodiscard]] int RowsOf(int line) const noexcept;
    [[nodiscard]] int VisibleRows() const noexcept;
    [[nodiscard]] int TotalRows() const noexcept;
    // The line that row shows, and the row of pos.
    [[nodiscard]] int LineOfRow(int row) const noexcept;
    [[nodiscard]] int RowOf(TPanePos pos) const noexcept;
    [[nodiscard]] TPanePos Clamp(TPanePos pos) const noexcept;
    void Relayout();
    void ExtendLayout();
    void UpdateScrollRange(bool keepAtEnd);
    void EnsureVisible(TPanePos pos);
    void MoveCursor(TPanePos pos, bool select);
    void PaintRow(QPainter& painter, int line, int rowInLine, int y) const;
    void SetPrimarySelection() const;

    TReceivedBytes bytes_;
    TIncomingLines lines_;
    // Where each line's rows begin, one entry more than there are lines; and each line's first
    // character in the whole text. Both grow as lines arrive.
    std::vector<std::uint32_t> rowStart_{0};
    std::vector<qint64> charStart_{0};
    int pairsPerRow_ = 1;
    qreal charWidth_ = 1;
    int lineHeight_ = 1;
    int ascent_ = 0;
    TPanePos anchor_;
    TPanePos cursor_;
    bool dragging_ = false;
    std::vector<std::pair<TPanePos, TPanePos>> marks_;
};
