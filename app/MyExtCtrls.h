#pragma once

#include "AlignLayout.h"

#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>

class QRubberBand;

// A splitter bar docked to one side of a neighbouring control inside a TAlignPanel. Dragging
// it with the left button resizes that neighbour. With ResizeWhileDrag the neighbour follows
// the mouse at every move; without it, a line shows where the edge will go and the neighbour
// changes once, at the release.
class TMySplitter : public QWidget
{
    Q_OBJECT
public:
    using TNotifyEvent = std::function<void(QObject* sender)>;
    using TMouseEvent = std::function<void(QObject* sender, Qt::MouseButton button,
                                           Qt::KeyboardModifiers shift, int x, int y)>;
    using TMouseMoveEvent =
        std::function<void(QObject* sender, Qt::KeyboardModifiers shift, int x, int y)>;

    // The splitter docks itself to parent with the given alignment.
    explicit TMySplitter(TAlignPanel* parent, TAlign align = TAlign::Left);
    ~TMySplitter() override;

    bool ResizeWhileDrag = false;
    int MinSize = 30;

    [[nodiscard]] TAlign Align() const;
    void SetAlign(TAlign align);
    [[nodiscard]] bool Beveled() const noexcept { return beveled_; }
    void SetBeveled(bool beveled);

    TNotifyEvent OnMoved;
    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;

    // State of the current or last drag.
    [[nodiscard]] QWidget* SizedControl() const noexcept { return sizedControl_.data(); }
    [[nodiscard]] QPoint GrabPoint() const noexcept { return grabPoint_; }
    [[nodiscard]] int MaxSize() const noexcept { return maxSize_; }
    [[nodiscard]] bool HasCapture() const noexcept { return capture_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] TAlignPanel* Panel() const;
    [[nodiscard]] QWidget* FindSizedControl() const;
    void ComputeMaxSize();
    [[nodiscard]] int DragSize(int x, int y) const;
    void ApplyDragSize(int x, int y);
    void UpdateCursor();
    void ShowDragLine(int x, int y);

    bool beveled_ = true;
    QPointer<QWidget> sizedControl_;
    QPoint grabPoint_;
    int maxSize_ = 0;
    bool capture_ = false;
    QRubberBand* dragLine_ = nullptr;
};
