#include "StatusPanel.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

TStatusPanel::TStatusPanel(QWidget* parent) : QLabel(parent)
{
    // The status bar's size grip and the window's minimum width decide how wide the line is,
    // not the longest sentence it once showed.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

bool TStatusPanel::IsCut() const
{
    return fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

QSize TStatusPanel::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

void TStatusPanel::paintEvent(QPaintEvent* event)
{
    // Every writer replaces the text and a resize changes what fits; both repaint, so the
    // tooltip is brought up to date here rather than at each of them.
    const bool cut = IsCut();
    const QString tip = cut ? text() : QString();
    if (toolTip() != tip)
        setToolTip(tip);
    if (!cut) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QRect room = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
    QStyleOption option;
    option.initFrom(this);
    style()->drawItemText(&painter, room, static_cast<int>(alignment()), option.palette,
                          isEnabled(), shown, foregroundRole());
}
