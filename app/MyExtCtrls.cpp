/*
 * Drags a bar that resizes the control beside it in the panel holding both. The alignment is not
 * stored here but asked of the panel, and it decides the neighbour, the axis and the sign of each
 * size change. A press finds the neighbour, notes the grab point and computes the upper limit;
 * moves and the release then turn the mouse position into a clamped size from those three values.
 * Depending on ResizeWhileDrag, a move resizes the neighbour or only shifts a line, while the
 * release applies the size in both modes.
 */
#include "MyExtCtrls.h"

#include <QMouseEvent>
#include <QPainter>
#include <QRubberBand>
#include <QStyleOption>

TMySplitter::TMySplitter(TAlignPanel* parent, TAlign align) : QWidget(parent)
{
    // Both sides get 3 pixels, so the bar starts equally thick whether it is docked upright or
    // flat.
    resize(3, 3);
    parent->InsertControl(this, align);
    // Must follow InsertControl, since the cursor depends on the alignment the panel holds for
    // this widget.
    UpdateCursor();
}

TMySplitter::~TMySplitter() = default;

TAlignPanel* TMySplitter::Panel() const
{
    // The cast is unchecked: it relies on the parent still being a TAlignPanel, as the constructor
    // demands.
    return static_cast<TAlignPanel*>(parentWidget());
}

TAlign TMySplitter::Align() const
{
    return Panel()->AlignOf(this);
}

void TMySplitter::SetAlign(TAlign align)
{
    Panel()->SetAlign(this, align);
    UpdateCursor();
}

void TMySplitter::SetBeveled(bool beveled)
{
    beveled_ = beveled;
    update();
}

void TMySplitter::UpdateCursor()
{
    const TAlign a = Align();
    setCursor(a == TAlign::Top || a == TAlign::Bottom ? Qt::SplitVCursor : Qt::SplitHCursor);
}

QWidget* TMySplitter::FindSizedControl() const
{
    // Probes one point just outside the bar on its docked side. A left-docked bar at x = 100 tests
    // x = 99, a right-docked one at x = 297 and 3 wide tests x = 300. The other coordinate is the
    // bar's own top or left, so the neighbour must reach that far.
    QPoint p = pos();
    switch (Align()) {
    case TAlign::Left:
        p.rx() -= 1;
        break;
    case TAlign::Right:
        p.rx() += width();
        break;
    case TAlign::Top:
        p.ry() -= 1;
        break;
    case TAlign::Bottom:
        p.ry() += height();
        break;
    default:
        return nullptr;
    }
    // QRect::contains treats the right and bottom edges as outside, as wanted here.
    for (QWidget* child : Panel()->Controls())
        if (child->geometry().contains(p))
            return child;
    return nullptr;
}

void TMySplitter::ComputeMaxSize()
{
    // Dereferenced below without a test, so call this only once a neighbour has been found.
    QWidget* const sized = sizedControl_.data();
    const TAlignPanel* const panel = Panel();
    const bool horizontal = Align() == TAlign::Left || Align() == TAlign::Right;
    const QRect client = panel->contentsRect();
    int size = (horizontal ? client.width() : client.height()) - MinSize;
    for (QWidget* child : panel->Controls()) {
        const TAlign a = panel->AlignOf(child);
        if (horizontal && (a == TAlign::Left || a == TAlign::Right))
            size -= child->width();
        else if (!horizontal && (a == TAlign::Top || a == TAlign::Bottom))
            size -= child->height();
    }
    // The neighbour was subtracted in the loop with the rest, so its own size is given back. With
    // a client width of 400, MinSize 30, a neighbour of 100 and this bar of 3: 400 - 30 - 100 - 3
    // + 100 = 267.
    size += horizontal ? sized->width() : sized->height();
    maxSize_ = size;
}

int TMySplitter::DragSize(int x, int y) const
{
    // x and y are relative to the bar. If the neighbour is 100 wide and the mouse is 20 right of
    // the grab point, a left-docked bar gives 120 and a right-docked one 80.
    const QWidget* const sized = sizedControl_.data();
    const TAlign a = Align();
    const int s =
        (a == TAlign::Left || a == TAlign::Right) ? x - grabPoint_.x() : y - grabPoint_.y();
    int n = 0;
    switch (a) {
    case TAlign::Left:
        n = sized->width() + s;
        break;
    case TAlign::Right:
        n = sized->width() - s;
        break;
    case TAlign::Top:
        n = sized->height() + s;
        break;
    case TAlign::Bottom:
        n = sized->height() - s;
        break;
    default:
        break;
    }
    // The lower bound wins the test order: with MaxSize below MinSize a small size still
    // yields MinSize.
    if (n < MinSize)
        n = MinSize;
    else if (n > maxSize_)
        n = maxSize_;
    return n;
}

void TMySplitter::ApplyDragSize(int x, int y)
{
    QWidget* const sized = sizedControl_.data();
    if (!sized)
        return;
    const int n = DragSize(x, y);
    TAlignPanel* const panel = Panel();
    switch (Align()) {
    case TAlign::Left:
        panel->SetControlWidth(sized, n);
        break;
    case TAlign::Top:
        panel->SetControlHeight(sized, n);
        break;
    case TAlign::Right: {
        // The far edge stays where it is: move the near edge, then let the panel re-align.
        const TAlignSuspender suspend(*panel);
        // A neighbour at x = 300, 100 wide, shrinking to 80 moves to x = 320, so its right edge
        // stays at 400.
        panel->SetControlBounds(
            sized, QRect(sized->x() + (sized->width() - n), sized->y(), n, sized->height()));
        break;
    }
    case TAlign::Bottom: {
        const TAlignSuspender suspend(*panel);
        panel->SetControlBounds(
            sized, QRect(sized->x(), sized->y() + (sized->height() - n), sized->width(), n));
        break;
    }
    default:
        break;
    }
}

void TMySplitter::ShowDragLine(int x, int y)
{
    if (!sizedControl_)
        return;
    // Made once and kept for later drags. As a child of the panel it shares the coordinates of the
    // neighbour and the bar, and the panel deletes it.
    if (!dragLine_)
        dragLine_ = new QRubberBand(QRubberBand::Line, Panel());
    const int n = DragSize(x, y);
    const QWidget* const sized = sizedControl_.data();
    QRect line;
    switch (Align()) {
    case TAlign::Left:
        line = QRect(sized->x() + n, this->y(), width(), height());
        break;
    case TAlign::Right:
        // The line covers the place the bar would take, hence its own width comes off too: 300 +
        // 100 - 80 - 3 = 317, just before the new edge at 320.
        line = QRect(sized->x() + sized->width() - n - width(), this->y(), width(), height());
        break;
    case TAlign::Top:
        line = QRect(this->x(), sized->y() + n, width(), height());
        break;
    case TAlign::Bottom:
        line = QRect(this->x(), sized->y() + sized->height() - n - height(), width(), height());
        break;
    default:
        return;
    }
    dragLine_->setGeometry(line);
    dragLine_->show();
}

void TMySplitter::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        capture_ = true;
        sizedControl_ = FindSizedControl();
        // Set before the first size is computed, so the press itself counts as no movement and can
        // change the size only through the limits.
        grabPoint_ = p;
        if (sizedControl_) {
            ComputeMaxSize();
            if (ResizeWhileDrag)
                ApplyDragSize(p.x(), p.y());
            else
                ShowDragLine(p.x(), p.y());
        }
    }
    if (OnMouseDown)
        OnMouseDown(this, event->button(), event->modifiers(), p.x(), p.y());
    event->accept();
}

void TMySplitter::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (capture_ && sizedControl_) {
        if (ResizeWhileDrag)
            ApplyDragSize(p.x(), p.y());
        else
            ShowDragLine(p.x(), p.y());
    }
    if (OnMouseMove)
        OnMouseMove(this, event->modifiers(), p.x(), p.y());
    event->accept();
}

void TMySplitter::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
        capture_ = false;
    if (dragLine_)
        dragLine_->hide();
    // Any button's release finishes a move, also when it lands where the press was.
    if (sizedControl_) {
        // Without ResizeWhileDrag the bar has stayed put during the moves, so the offset from the
        // grab point is the whole drag.
        ApplyDragSize(p.x(), p.y());
        if (OnMoved)
            OnMoved(this);
    }
    if (OnMouseUp)
        OnMouseUp(this, event->button(), event->modifiers(), p.x(), p.y());
    event->accept();
}

void TMySplitter::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    if (!beveled_)
        return;
    const bool vertical = Align() == TAlign::Left || Align() == TAlign::Right;
    painter.setPen(palette().light().color());
    if (vertical)
        painter.drawLine(0, 0, 0, height() - 1);
    else
        painter.drawLine(0, 0, width() - 1, 0);
    // The dark line goes on the opposite edge; on a bar 3 wide, light is at 0, dark at 2 and the
    // window colour shows between.
    painter.setPen(palette().dark().color());
    if (vertical)
        painter.drawLine(width() - 1, 0, width() - 1, height() - 1);
    else
        painter.drawLine(0, height() - 1, width() - 1, height() - 1);
}
