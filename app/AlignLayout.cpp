/*
 * Keeps child widgets with their alignments in a list and turns that list into geometry. Changes
 * made through the panel's methods end in Realign, which walks the list once per alignment and
 * cuts each docked control off a shrinking free rectangle. Stored order therefore decides who sits
 * nearer the edge, whatever position a control had before. While the suspension count is above
 * zero, Realign returns at once and changes just pile up.
 */
#include "AlignLayout.h"

#include <QResizeEvent>

#include <algorithm>
#include <array>

TAlignPanel::TAlignPanel(QWidget* parent) : QFrame(parent)
{
    setFrameShape(QFrame::NoFrame);
}

void TAlignPanel::InsertControl(QWidget* w, TAlign align)
{
    if (!w)
        return;
    if (w->parentWidget() != this)
        w->setParent(this);
    // A widget inserted again keeps its place in the order and just takes the new alignment, so it
    // is not laid out twice.
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [w](const Entry& e) { return e.control == w; });
    if (it == entries_.end())
        entries_.push_back({w, align});
    else
        it->align = align;
    Realign();
}

void TAlignPanel::SetAlign(QWidget* w, TAlign align)
{
    for (Entry& e : entries_) {
        if (e.control == w) {
            e.align = align;
            Realign();
            return;
        }
    }
}

TAlign TAlignPanel::AlignOf(const QWidget* w) const
{
    for (const Entry& e : entries_)
        if (e.control == w)
            return e.align;
    return TAlign::None;
}

std::vector<QWidget*> TAlignPanel::Controls() const
{
    std::vector<QWidget*> result;
    result.reserve(entries_.size());
    for (const Entry& e : entries_)
        if (e.control)
            result.push_back(e.control.data());
    return result;
}

void TAlignPanel::SetControlBounds(QWidget* w, const QRect& bounds)
{
    if (!w)
        return;
    // Realign may override part of this: a top-aligned control keeps its new height, but its
    // position and width are computed afresh.
    w->setGeometry(bounds.x(), bounds.y(), std::max(0, bounds.width()),
                   std::max(0, bounds.height()));
    Realign();
}

void TAlignPanel::SetControlWidth(QWidget* w, int width)
{
    if (w)
        SetControlBounds(w, QRect(w->x(), w->y(), width, w->height()));
}

void TAlignPanel::SetControlHeight(QWidget* w, int height)
{
    if (w)
        SetControlBounds(w, QRect(w->x(), w->y(), w->width(), height));
}

void TAlignPanel::SetControlLeft(QWidget* w, int left)
{
    if (w)
        SetControlBounds(w, QRect(left, w->y(), w->width(), w->height()));
}

void TAlignPanel::SetControlTop(QWidget* w, int top)
{
    if (w)
        SetControlBounds(w, QRect(w->x(), top, w->width(), w->height()));
}

void TAlignPanel::EnableAlign()
{
    // The first test ignores a call without a matching DisableAlign. After two suspensions, the
    // first call leaves 1 and the second reaches 0 and aligns.
    if (alignSuspended_ > 0 && --alignSuspended_ == 0)
        Realign();
}

void TAlignPanel::Realign()
{
    if (alignSuspended_ > 0)
        return;
    const QRect client = contentsRect();
    int left = client.left();
    int top = client.top();
    // QRect::right() would be one pixel short here, being left + width - 1.
    int right = client.left() + client.width();  // exclusive
    int bottom = client.top() + client.height(); // exclusive
    const auto span = [](int from, int to) { return std::max(0, to - from); };

    static constexpr std::array order{TAlign::Top, TAlign::Bottom, TAlign::Left, TAlign::Right,
                                      TAlign::Client};
    for (const TAlign pass : order) {
        for (const Entry& e : entries_) {
            QWidget* w = e.control.data();
            if (!w || e.align != pass)
                continue;
            switch (pass) {
            case TAlign::Top:
                w->setGeometry(left, top, span(left, right), w->height());
                // The height is read back because setGeometry respects the widget's size limits.
                // In a client area of 200 by 100, a top control of 20 and a bottom one of 10 leave
                // a left control y = 20 and height 70.
                top += w->height();
                break;
            case TAlign::Bottom:
                w->setGeometry(left, bottom - w->height(), span(left, right), w->height());
                bottom -= w->height();
                break;
            case TAlign::Left:
                w->setGeometry(left, top, w->width(), span(top, bottom));
                left += w->width();
                break;
            case TAlign::Right:
                w->setGeometry(right - w->width(), top, w->width(), span(top, bottom));
                right -= w->width();
                break;
            case TAlign::Client:
                // The free rectangle is not reduced here, so several client controls share the
                // same area.
                w->setGeometry(left, top, span(left, right), span(top, bottom));
                break;
            case TAlign::None:
                break;
            }
        }
    }
}

void TAlignPanel::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    Realign();
    if (OnResize)
        OnResize();
}
