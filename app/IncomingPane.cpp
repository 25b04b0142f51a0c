/*
 * Shows received bytes as wrapped hex text that can be scrolled, selected and copied, formatting
 * just the rows being painted. Bytes reach the store through TIncomingLines or through Bytes();
 * BytesChanged then extends two running sums, rowStart_ and charStart_, on which scrolling, hit
 * testing and text offsets rest. Those sums must match the store before a place is turned into a
 * row or an offset. Mouse and keys end in MoveCursor or Select, which set anchor_ and cursor_, and
 * paintEvent draws from them. A screen reader is served through the pane's own public methods.
 */
#include "IncomingPane.h"

#include "HexText.h"
#include "PaneFont.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace {

// The outgoing pane's text starts this far from its edges; both panes line up.
constexpr int Margin = 4;
// The selection also goes to the X primary selection when it is at most this long: making
// the text of a whole capture at every mouse release would stall the window.
constexpr qint64 PrimarySelectionMost = 1 << 20;
const QColor MarkColour(255, 236, 150);

// What a screen reader reads of the pane: its text as the outgoing pane offers its own,
// made for the part that is asked for.
class TIncomingAccessible final : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    explicit TIncomingAccessible(TIncomingPane* pane)
        : QAccessibleWidget(pane, QAccessible::EditableText)
    {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    [[nodiscard]] QAccessible::State state() const override
    {
        // The role given to the base class is that of an editable text, so the read-only flag is
        // what tells a reader that nothing can be typed here.
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        if (index != 0 || !Pane()->HasSelection())
            return;
        *start = Offset(Pane()->SelectionStart());
        *end = Offset(Pane()->SelectionEnd());
    }
    [[nodiscard]] int selectionCount() const override { return Pane()->HasSelection() ? 1 : 0; }
    // The pane has a single selection, so adding one replaces the one there is.
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    // Collapses the selection onto the cursor; Select does not scroll, so the view stays where it
    // is.
    void removeSelection(int) override { Pane()->Select(Pane()->CursorPos(), Pane()->CursorPos()); }
    void setSelection(int, int start, int end) override
    {
        Pane()->Select(Pane()->PosOfOffset(start), Pane()->PosOfOffset(end));
    }
    [[nodiscard]] int cursorPosition() const override { return Offset(Pane()->CursorPos()); }
    void setCursorPosition(int position) override
    {
        Pane()->SetCursorPos(Pane()->PosOfOffset(position));
    }
    [[nodiscard]] QString text(int startOffset, int endOffset) const override
    {
        return Pane()->TextBetween(Pane()->PosOfOffset(startOffset),
                                   Pane()->PosOfOffset(endOffset));
    }
    [[nodiscard]] int characterCount() const override
    {
        // The pane counts in 64 bits while Qt's interface takes an int, so a count beyond INT_MAX
        // is capped instead of wrapping to a negative number.
        return static_cast<int>(std::min<qint64>(Pane()->CharacterCount(), INT_MAX));
    }
    [[nodiscard]] QRect characterRect(int offset) const override
    {
        const QRect r = Pane()->CharacterRect(Pane()->PosOfOffset(offset));
        // CharacterRect answers in viewport coordinates, but accessibility wants screen
        // coordinates; offsetAtPoint maps the other way.
        return QRect(Pane()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    [[nodiscard]] int offsetAtPoint(const QPoint& point) const override
    {
        return Offset(Pane()->PosAt(Pane()->viewport()->mapFromGlobal(point)));
    }
    void scrollToSubstring(int startIndex, int) override
    {
        Pane()->SetCursorPos(Pane()->PosOfOffset(startIndex));
    }
    [[nodiscard]] QString attributes(int offset, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = offset;
        // No formatting is reported: the run is empty and starts and ends at the offset asked for.
        return {};
    }

private:
    [[nodiscard]] TIncomingPane* Pane() const { return static_cast<TIncomingPane*>(widget()); }
    [[nodiscard]] int Offset(TPanePos pos) const
    {
        return static_cast<int>(std::min<qint64>(Pane()->OffsetOf(pos), INT_MAX));
    }
};

// Qt calls this with class names as strings, so the literal must stay equal to the meta-object
// name of the pane; after renaming the class the text interface would no longer be found. Null
// leaves the object to other factories.
QAccessibleInterface* IncomingAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("TIncomingPane") && object && object->isWidgetType())
        return new TIncomingAccessible(static_cast<TIncomingPane*>(object));
    return nullptr;
}

} // namespace

int TIncomingLines::LineCount() const
{
    return pane_.Bytes().LineCount();
}

QString TIncomingLines::Line(int index) const
{
    return pane_.Bytes().LineText(index);
}

void TIncomingLines::AppendLine(const std::string& line)
{
    std::vector<std::uint8_t> bytes;
    const std::size_t count = HexLineToBytes(line, bytes);
    // Three pairs with two spaces between them are 3 * 2 + 2 = 8 characters, so "90 3C 40" is
    // stored as a short message, while the same text with a space at its end has 9 and goes in as
    // dump bytes.
    if (count == 3 && line.size() == 8)
        pane_.Bytes().AppendShort(bytes[0], bytes[1], bytes[2]);
    else
        (void)pane_.Bytes().AppendDump(bytes.data(), count);
    // Inside a bracket the layout waits for EndUpdate, so until then rowStart_ and charStart_
    // cover fewer lines than the store holds.
    if (depth_ == 0)
        pane_.BytesChanged();
}

// Brackets nest; the line count is noted by the outermost one alone, and that is the point a
// dropped update goes back to.
void TIncomingLines::BeginUpdate()
{
    if (depth_++ == 0)
        linesAtBegin_ = pane_.Bytes().LineCount();
}

// An inner bracket that keeps its lines just lowers the depth. The outermost one, or one at any
// depth that drops its lines, ends the whole update and lays out what is left. Outer brackets
// still open after such a drop find the depth at 0 and return at once.
void TIncomingLines::EndUpdate(bool keep) noexcept
{
    if (depth_ == 0)
        return;
    if (--depth_ > 0 && keep)
        return;
    // As in the outgoing pane, dropping an inner bracket's lines drops all held back.
    if (!keep)
        pane_.Bytes().Truncate(linesAtBegin_);
    depth_ = 0;
    // The function is noexcept, so an exception leaving it would end the program.
    try {
        pane_.BytesChanged();
    } catch (...) {
        // Out of memory while the layout grows; the lines are kept and shown at the next change.
    }
}

TIncomingPane::TIncomingPane(QWidget* parent) : QAbstractScrollArea(parent), lines_(*this)
{
    // The factory is global to the process; the static makes the first pane install it and later
    // panes skip it.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(IncomingAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    setFont(PaneFont());
    // The bar is shown even when there is nothing to scroll. If it came and went with the
    // contents, the viewport's width would change with it, and so would the wrapping.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_KeyCompression, false);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    SetMetrics();
    // The scroll bar counts rows, not pixels: its value is the number of the top row.
    verticalScrollBar()->setSingleStep(1);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, viewport(),
            [this] { viewport()->update(); });
}

TIncomingPane::~TIncomingPane() = default;

void TIncomingPane::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // Relayout works out the pairs per row from charWidth_, so the new metrics must be in
        // place first.
        SetMetrics();
        Relayout();
    }
}

void TIncomingPane::SetMetrics()
{
    // The advance is fractional (6.6 pixels for the 11-pixel font): rounded, a row would hold
    // fewer pairs than the outgoing pane's rows of the same width.
    const QFontMetricsF metrics(font());
    // Widths and heights are divided by charWidth_ and lineHeight_, hence the lower bound of 1 for
    // both.
    charWidth_ = std::max(1.0, metrics.horizontalAdvance(QLatin1Char('0')));
    const QFontMetrics whole(font());
    lineHeight_ = std::max(1, whole.height());
    ascent_ = whole.ascent();
}

int TIncomingPane::PairsPerRow() const noexcept
{
    // The space after a row's last pair may stand beyond the edge, as the outgoing pane lets it.
    const int columns = static_cast<int>((viewport()->width() - 2 * Margin) / charWidth_);
    // Each pair takes three columns except the last, which can do without its space, hence the +
    // 1. With a 340-pixel viewport and 6.6 pixels a character, 332 / 6.6 gives 50 columns and 51 /
    // 3 = 17 pairs. A viewport too narrow for one pair still gets one, as the result is a divisor
    // elsewhere.
    return std::max(1, (columns + 1) / 3);
}

int TIncomingPane::RowsOf(int line) const noexcept
{
    const int pairs = static_cast<int>(bytes_.LineBytes(line).size());
    // Division rounded up: 40 pairs at 17 a row give (40 + 16) / 17 = 3 rows. A line without bytes
    // still takes one row.
    return std::max(1, (pairs + pairsPerRow_ - 1) / pairsPerRow_);
}

int TIncomingPane::VisibleRows() const noexcept
{
    // Whole rows only; paintEvent adds one for a row cut off at the bottom edge.
    return std::max(1, (viewport()->height() - Margin) / lineHeight_);
}

int TIncomingPane::TotalRows() const noexcept
{
    // The last entry is the sum over all lines. It exists even for an empty pane, because the
    // vector is reset to a single 0 and not to nothing.
    return static_cast<int>(rowStart_.back());
}

int TIncomingPane::LineOfRow(int row) const noexcept
{
    const auto it = std::upper_bound(rowStart_.begin(), rowStart_.end(),
                                     static_cast<std::uint32_t>(std::max(row, 0)));
    return static_cast<int>(it - rowStart_.begin()) - 1;
}

int TIncomingPane::RowOf(TPanePos pos) const noexcept
{
    if (pos.Line >= LineCount())
        return TotalRows();
    // The end of a line that fills its last row would land one row too far: at 17 pairs a row,
    // column 51 divided by 51 is 1 though the line may have just row 0. The minimum keeps it on
    // the line's last row.
    const int rowInLine = std::min(pos.Column / (3 * pairsPerRow_), RowsOf(pos.Line) - 1);
    return static_cast<int>(rowStart_[static_cast<std::size_t>(pos.Line)]) + rowInLine;
}

TPanePos TIncomingPane::Clamp(TPanePos pos) const noexcept
{
    if (LineCount() == 0)
        return {};
    if (pos.Line < 0)
        return {};
    // A line past the last one means the end of the text; PosAt and Ctrl+End pass {LineCount(), 0}
    // to get there.
    if (pos.Line >= LineCount())
        return {LineCount() - 1, bytes_.TextLength(LineCount() - 1)};
    return {pos.Line, std::clamp(pos.Column, 0, bytes_.TextLength(pos.Line))};
}

// Wraps all lines anew after the width or the font changed, at a cost that grows with the number
// of lines. The top line and the position at the end must be read before the sums are reset, since
// they are found with the old wrapping.
void TIncomingPane::Relayout()
{
    // The line at the top stays at the top.
    const int topLine = LineOfRow(verticalScrollBar()->value());
    const bool atEnd = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    pairsPerRow_ = PairsPerRow();
    rowStart_.assign(1, 0);
    charStart_.assign(1, 0);
    ExtendLayout();
    UpdateScrollRange(false);
    if (atEnd)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    else if (topLine >= 0 && topLine < LineCount())
        verticalScrollBar()->setValue(
            static_cast<int>(rowStart_[static_cast<std::size_t>(topLine)]));
    viewport()->update();
}

// Measures just the lines that have no entry yet, so arriving data costs no more than its own
// lines. It relies on lines already laid out keeping their length.
void TIncomingPane::ExtendLayout()
{
    const auto lines = static_cast<std::size_t>(LineCount());
    rowStart_.reserve(lines + 1);
    charStart_.reserve(lines + 1);
    for (std::size_t line = rowStart_.size() - 1; line < lines; ++line) {
        rowStart_.push_back(rowStart_.back() +
                            static_cast<std::uint32_t>(RowsOf(static_cast<int>(line))));
        // The + 1 is the line feed after the line. Lines of 8 and 6 characters give 0, 9 and 16.
        charStart_.push_back(charStart_.back() + bytes_.TextLength(static_cast<int>(line)) + 1);
    }
}

void TIncomingPane::UpdateScrollRange(bool keepAtEnd)
{
    QScrollBar* bar = verticalScrollBar();
    // Has to be read before setRange, which moves the maximum: afterwards a view that stood at the
    // end would no longer look so.
    const bool atEnd = keepAtEnd && bar->value() == bar->maximum();
    bar->setPageStep(VisibleRows());
    // The last page stays full: 50 rows with 20 visible scroll up to row 30, and fewer rows than
    // fit do not scroll at all.
    bar->setRange(0, std::max(0, TotalRows() - VisibleRows()));
    if (atEnd)
        bar->setValue(bar->maximum());
}

void TIncomingPane::BytesChanged()
{
    const auto lines = static_cast<std::size_t>(LineCount());
    if (lines + 1 < rowStart_.size()) {
        // Lines were taken away: what pointed past them points to the end now.
        anchor_ = Clamp(anchor_);
        cursor_ = Clamp(cursor_);
        marks_.clear();
        // Each entry depends on the lines before it alone, so cutting off the tail leaves the
        // remaining sums right.
        rowStart_.resize(lines + 1);
        charStart_.resize(lines + 1);
    }
    const std::size_t before = rowStart_.size() - 1;
    ExtendLayout();
    UpdateScrollRange(true);
    // Rows below the window need no repaint; the scroll bar shows that they came.
    const int firstNew = static_cast<int>(rowStart_[std::min(before, lines)]);
    if (firstNew <= verticalScrollBar()->value() + VisibleRows() || lines < before)
        viewport()->update();
    emit contentsChanged();
}

// Enough only while the number of lines and their lengths stay the same, as nothing is laid out
// again; otherwise BytesChanged is the one to call.
void TIncomingPane::BytesEdited()
{
    viewport()->update();
    emit contentsChanged();
}

void TIncomingPane::clear()
{
    bytes_.Clear();
    anchor_ = cursor_ = {};
    marks_.clear();
    rowStart_.assign(1, 0);
    charStart_.assign(1, 0);
    UpdateScrollRange(false);
    verticalScrollBar()->setValue(0);
    viewport()->update();
    emit contentsChanged();
    emit selectionChanged();
}

void TIncomingPane::setPlainText(const QString& text)
{
    bytes_.Clear();
    rowStart_.assign(1, 0);
    charStart_.assign(1, 0);
    anchor_ = cursor_ = {};
    marks_.clear();
    {
        // The update lives in its own block so that it is over before the view is put at the top;
        // BytesChanged would otherwise move a view standing at the end back to the end. Empty
        // lines are skipped.
        TPaneUpdate update(lines_);
        for (const QStringView line : QStringView(text).split(QLatin1Char('\n')))
            if (!line.isEmpty())
                lines_.AppendLine(line.toLatin1().toStdString());
    }
    verticalScrollBar()->setValue(0);
    viewport()->update();
}

qint64 TIncomingPane::CharacterCount() const
{
    // charStart_ counts a line feed after every line, but the text has none after the last: lines
    // of 8 and 6 characters make 16 - 1 = 15.
    return LineCount() == 0 ? 0 : charStart_.back() - 1;
}

qint64 TIncomingPane::OffsetOf(TPanePos pos) const
{
    if (LineCount() == 0)
        return 0;
    pos = Clamp(pos);
    return charStart_[static_cast<std::size_t>(pos.Line)] + pos.Column;
}

TPanePos TIncomingPane::PosOfOffset(qint64 offset) const
{
    if (LineCount() == 0 || offset <= 0)
        return {};
    const auto it = std::upper_bound(charStart_.begin(), charStart_.end() - 1, offset);
    const int line = static_cast<int>(it - charStart_.begin()) - 1;
    return Clamp({line, static_cast<int>(offset - charStart_[static_cast<std::size_t>(line)])});
}

QString TIncomingPane::TextBetween(TPanePos from, TPanePos to) const
{
    from = Clamp(from);
    to = Clamp(to);
    if (LineCount() == 0 || !(from < to))
        return {};
    QString text;
    // The difference of the offsets is the exact length, line feeds included, so the string need
    // not grow while it is filled.
    text.reserve(static_cast<qsizetype>(OffsetOf(to) - OffsetOf(from)));
    for (int line = from.Line; line <= to.Line; ++line) {
        const int start = line == from.Line ? from.Column : 0;
        const int end = line == to.Line ? to.Column : bytes_.TextLength(line);
        bytes_.AppendText(line, start, end, text);
        if (line != to.Line)
            text += QLatin1Char('\n');
    }
    return text;
}

QString TIncomingPane::toPlainText() const
{
    if (LineCount() == 0)
        return {};
    return TextBetween({}, {LineCount() - 1, bytes_.TextLength(LineCount() - 1)});
}

QString TIncomingPane::SelectedText() const
{
    return TextBetween(SelectionStart(), SelectionEnd());
}

// Places from outside may lie past the text, so both are clamped; the view is not scrolled.
void TIncomingPane::Select(TPanePos anchor, TPanePos cursor)
{
    anchor_ = Clamp(anchor);
    cursor_ = Clamp(cursor);
    viewport()->update();
    emit selectionChanged();
}

void TIncomingPane::selectAll()
{
    if (LineCount() == 0)
        return;
    Select({}, {LineCount() - 1, bytes_.TextLength(LineCount() - 1)});
    SetPrimarySelection();
}

void TIncomingPane::copy() const
{
    if (HasSelection())
        QApplication::clipboard()->setText(SelectedText());
}

void TIncomingPane::SetPrimarySelection() const
{
    QClipboard* clipboard = QApplication::clipboard();
    // The length comes from the offsets, so an overlong selection is turned down before its text
    // is made. Platforms without a primary selection leave here too.
    if (!clipboard->supportsSelection() || !HasSelection() ||
        OffsetOf(SelectionEnd()) - OffsetOf(SelectionStart()) > PrimarySelectionMost)
        return;
    clipboard->setText(SelectedText(), QClipboard::Selection);
}

void TIncomingPane::SetCursorPos(TPanePos pos)
{
    anchor_ = cursor_ = Clamp(pos);
    EnsureVisible(cursor_);
    viewport()->update();
    emit selectionChanged();
}

void TIncomingPane::SetMarks(std::vector<std::pair<TPanePos, TPanePos>> marks)
{
    marks_ = std::move(marks);
    viewport()->update();
}

// Scrolls as little as possible: with 20 visible rows, a place in row 45 below the view makes row
// 26 the top one.
void TIncomingPane::EnsureVisible(TPanePos pos)
{
    QScrollBar* bar = verticalScrollBar();
    const int row = RowOf(pos);
    if (row < bar->value())
        bar->setValue(row);
    else if (row >= bar->value() + VisibleRows())
        bar->setValue(row - VisibleRows() + 1);
}

QRect TIncomingPane::CharacterRect(TPanePos pos) const
{
    pos = Clamp(pos);
    const int row = RowOf(pos);
    const int rowInLine =
        LineCount() > 0 ? row - static_cast<int>(rowStart_[static_cast<std::size_t>(pos.Line)]) : 0;
    // Columns count through the whole line, so those of the wrapped rows above are taken off.
    const int column = pos.Column - rowInLine * 3 * pairsPerRow_;
    return {static_cast<int>(Margin + column * charWidth_),
            Margin + (row - verticalScrollBar()->value()) * lineHeight_,
            static_cast<int>(std::ceil(charWidth_)), lineHeight_};
}

TPanePos TIncomingPane::PosAt(const QPoint& point) const
{
    if (LineCount() == 0)
        return {};
    // A point above the first row gives the row before the top one, so dragging upwards goes on
    // selecting beyond the visible part.
    const int row = verticalScrollBar()->value() +
                    (point.y() < Margin ? -1 : (point.y() - Margin) / lineHeight_);
    if (row < 0)
        return {};
    if (row >= TotalRows())
        return Clamp({LineCount(), 0});
    const int line = LineOfRow(row);
    const int rowInLine = row - static_cast<int>(rowStart_[static_cast<std::size_t>(line)]);
    const int first = rowInLine * 3 * pairsPerRow_;
    const int last = std::min(bytes_.TextLength(line), first + 3 * pairsPerRow_);
    // Rounds to the nearest gap between characters, not to the character under the point: 15
    // pixels into the text at 6.6 a character is 2.27, column 2, while 17 pixels is 2.58, column
    // 3.
    const int column =
        first + static_cast<int>(std::lround(std::max(0, point.x() - Margin) / charWidth_));
    return {line, std::clamp(column, first, last)};
}

void TIncomingPane::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A mere change of height, or a width that holds as many pairs as before, leaves the wrapping
    // valid, so the costly Relayout is spared.
    if (PairsPerRow() != pairsPerRow_)
        Relayout();
    else
        UpdateScrollRange(true);
}

void TIncomingPane::PaintRow(QPainter& painter, int line, int rowInLine, int y) const
{
    const int first = rowInLine * 3 * pairsPerRow_;
    const int last = std::min(bytes_.TextLength(line), first + 3 * pairsPerRow_);
    // Fills the part of a span that lies in this row; used for marks and the selection alike.
    const auto span = [&](TPanePos from, TPanePos to, const QBrush& brush) {
        const TPanePos rowStart{line, first};
        const TPanePos rowEnd{line, last};
        const TPanePos a = std::max(from, rowStart);
        const TPanePos b = std::min(to, rowEnd);
        // An empty part is dropped, except in a line's last row when the span goes on to a later
        // line: there the half character for the line break is still drawn, even if the span
        // starts right at the line's end.
        if (!(a < b) && !(to.Line > line && from <= rowEnd && last == bytes_.TextLength(line)))
            return;
        const qreal x0 = Margin + (a.Column - first) * charWidth_;
        qreal x1 = Margin + (b.Column - first) * charWidth_;
        // A selection that goes on past the line's end marks its break too.
        if (to.Line > line && last == bytes_.TextLength(line))
            x1 += charWidth_ / 2;
        painter.fillRect(QRectF(x0, y, x1 - x0, lineHeight_), brush);
    };
    // Marks go under the text. The selection is filled over both afterwards, so its characters
    // have to be drawn a second time in the highlight colour.
    for (const auto& [from, to] : marks_)
        if (from.Line <= line && to.Line >= line)
            span(from, to, MarkColour);
    QString text;
    text.reserve(last - first);
    bytes_.AppendText(line, first, last, text);
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(QPointF(Margin, y + ascent_), text);
    if (!HasSelection())
        return;
    const TPanePos from = SelectionStart();
    const TPanePos to = SelectionEnd();
    if (from.Line > line || to.Line < line)
        return;
    span(from, to, palette().brush(QPalette::Highlight));
    const int a = std::max(first, from.Line == line ? from.Column : first);
    const int b = std::min(last, to.Line == line ? to.Column : last);
    if (a < b) {
        painter.setPen(palette().color(QPalette::HighlightedText));
        painter.drawText(QPointF(Margin + (a - first) * charWidth_, y + ascent_),
                         text.mid(a - first, b - a));
    }
}

void TIncomingPane::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    painter.setFont(font());
    const int top = verticalScrollBar()->value();
    const int rows = VisibleRows() + 1;
    int line = LineOfRow(top);
    if (line < 0 || line >= LineCount())
        line = LineCount();
    // The top row may be in the middle of a wrapped line, so drawing starts at that row of the
    // line.
    int rowInLine =
        line < LineCount() ? top - static_cast<int>(rowStart_[static_cast<std::size_t>(line)]) : 0;
    for (int i = 0; i < rows && line < LineCount(); ++i) {
        PaintRow(painter, line, rowInLine, Margin + i * lineHeight_);
        if (++rowInLine >= RowsOf(line)) {
            ++line;
            rowInLine = 0;
        }
    }
    // CharacterRect may lie outside the viewport when the cursor was scrolled away, hence the test
    // before drawing.
    if (hasFocus()) {
        const QRect at = CharacterRect(cursor_);
        if (viewport()->rect().intersects(at))
            painter.fillRect(QRect(at.left(), at.top(), 1, at.height()),
                             palette().color(QPalette::Text));
    }
}

// The one step behind keys and mouse: leaving anchor_ alone extends the selection, moving it along
// drops the selection.
void TIncomingPane::MoveCursor(TPanePos pos, bool select)
{
    cursor_ = Clamp(pos);
    if (!select)
        anchor_ = cursor_;
    EnsureVisible(cursor_);
    viewport()->update();
    emit selectionChanged();
}

void TIncomingPane::keyPressEvent(QKeyEvent* event)
{
    if (event == QKeySequence::Copy) {
        copy();
        return;
    }
    if (event == QKeySequence::SelectAll) {
        selectAll();
        return;
    }
    const bool select = event->modifiers() & Qt::ShiftModifier;
    const bool control = event->modifiers() & Qt::ControlModifier;
    const int rowChars = 3 * pairsPerRow_;
    TPanePos pos = cursor_;
    const auto rowFirst = [&](TPanePos p) { return (p.Column / rowChars) * rowChars; };
    switch (event->key()) {
    case Qt::Key_Left:
        if (pos.Column > 0)
            --pos.Column;
        else if (pos.Line > 0)
            pos = {pos.Line - 1, bytes_.TextLength(pos.Line - 1)};
        break;
    case Qt::Key_Right:
        if (LineCount() > 0 && pos.Column < bytes_.TextLength(pos.Line))
            ++pos.Column;
        else if (pos.Line + 1 < LineCount())
            pos = {pos.Line + 1, 0};
        break;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        const bool up = event->key() == Qt::Key_Up || event->key() == Qt::Key_PageUp;
        const int step =
            (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) ? 1 : VisibleRows();
        const QRect at = CharacterRect(pos);
        const int row =
            std::clamp(RowOf(pos) + (up ? -step : step), 0, std::max(0, TotalRows() - 1));
        // A page step moves the view by the same number of rows as the cursor, which so keeps its
        // height in the window unless an end of the text is reached.
        if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown)
            verticalScrollBar()->setValue(verticalScrollBar()->value() + (up ? -step : step));
        const int top = verticalScrollBar()->value();
        // Goes through PosAt to keep the horizontal place. The top is read after scrolling because
        // PosAt adds the current one, and half a row puts the point inside the row: with rows 15
        // high, top 10 and row 12, y is 4 + 30 + 7 = 41, and 37 / 15 leads back to row 12.
        pos = PosAt(QPoint(at.left(), Margin + (row - top) * lineHeight_ + lineHeight_ / 2));
        break;
    }
    case Qt::Key_Home:
        pos = control ? TPanePos{} : TPanePos{pos.Line, rowFirst(pos)};
        break;
    case Qt::Key_End:
        if (control)
            pos = {LineCount(), 0};
        else if (LineCount() > 0)
            pos = {pos.Line, std::min(bytes_.TextLength(pos.Line), rowFirst(pos) + rowChars)};
        break;
    default:
        // F4, F6 and the rest belong to the window.
        event->ignore();
        return;
    }
    MoveCursor(pos, select);
    if (select)
        SetPrimarySelection();
}

void TIncomingPane::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    dragging_ = true;
    MoveCursor(PosAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void TIncomingPane::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_ || !(event->buttons() & Qt::LeftButton))
        return;
    // Dragging past the top or bottom edge scrolls a row at a time.
    const QPoint at = event->position().toPoint();
    if (at.y() < 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() - 1);
    else if (at.y() > viewport()->height())
        verticalScrollBar()->setValue(verticalScrollBar()->value() + 1);
    // PosAt runs after the scrolling above, so the selection reaches the row that has just come
    // into view.
    MoveCursor(PosAt(at), true);
}

void TIncomingPane::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && dragging_) {
        // The primary selection is set once the drag is over, not at each move, since each time
        // the whole text has to be made.
        dragging_ = false;
        SetPrimarySelection();
    }
}

void TIncomingPane::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || LineCount() == 0)
        return;
    // A pair is the pane's word.
    const TPanePos at = PosAt(event->position().toPoint());
    // Pairs start at multiples of three: column 4 or 5 goes back to 3 and selects 3 to 5, without
    // the space. dragging_ is not set here, so moving the mouse before the release leaves the pair
    // selected.
    const int first = std::min(at.Column - at.Column % 3, bytes_.TextLength(at.Line));
    Select({at.Line, first}, {at.Line, std::min(first + 2, bytes_.TextLength(at.Line))});
    SetPrimarySelection();
}

void TIncomingPane::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    // The cursor is drawn only with the focus, so gaining or losing it needs a repaint.
    viewport()->update();
}

void TIncomingPane::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

QMenu* TIncomingPane::createStandardContextMenu(const QPoint&)
{
    // The pane is the menu's parent, so a menu the caller does not delete after use stays until
    // the pane goes. Whether the entries are enabled is settled now, so the menu should be made
    // anew each time it is shown.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("qt_edit_menu"));
    QAction* copyAction = menu->addAction(QStringLiteral("&Copy"), this, [this] { copy(); });
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(HasSelection());
    copyAction->setObjectName(QStringLiteral("edit-copy"));
    menu->addSeparator();
    QAction* all = menu->addAction(QStringLiteral("Select All"), this, [this] { selectAll(); });
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(LineCount() > 0);
    all->setObjectName(QStringLiteral("select-all"));
    return menu;
}
