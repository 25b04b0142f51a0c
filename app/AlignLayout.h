#pragma once

#include <QFrame>
#include <QPointer>

#include <functional>
#include <vector>

// Docking of child controls to the sides of their parent, the way the original form designer
// laid out its components: the parent keeps its controls in a stored order and places, in
// that order, first every top-aligned control, then bottom, left, right, and finally the
// client-aligned ones in what is left. Unaligned controls keep the bounds they are given.

enum class TAlign
{
    None,
    Top,
    Bottom,
    Left,
    Right,
    Client
};

class TAlignPanel : public QFrame
{
    Q_OBJECT
public:
    explicit TAlignPanel(QWidget* parent = nullptr);

    // Makes w a child of this panel, appended to the stored order.
    void InsertControl(QWidget* w, TAlign align);
    void SetAlign(QWidget* w, TAlign align);
    [[nodiscard]] TAlign AlignOf(const QWidget* w) const;
    // The controls in their stored order (index 0 first); controls destroyed meanwhile are
    // left out.
    [[nodiscard]] std::vector<QWidget*> Controls() const;

    // Bounds changes that keep the alignment in step: the panel re-aligns right after.
    void SetControlBounds(QWidget* w, const QRect& bounds);
    void SetControlWidth(QWidget* w, int width);
    void SetControlHeight(QWidget* w, int height);
    void SetControlLeft(QWidget* w, int left);
    void SetControlTop(QWidget* w, int top);

    // Alignment may be suspended while several bounds change; calls nest.
    void DisableAlign() noexcept { ++alignSuspended_; }
    void EnableAlign();
    void Realign();

    // Called after every re-alignment caused by a change of the panel's own size.
    std::function<void()> OnResize;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Entry
    {
        QPointer<QWidget> control;
        TAlign align;
    };
    std::vector<Entry> entries_;
    int alignSuspended_ = 0;
};

// Suspends a panel's alignment for a scope, resuming it on every exit path.
class TAlignSuspender
{
public:
    explicit TAlignSuspender(TAlignPanel& panel) noexcept : panel_(panel) { panel_.DisableAlign(); }
    ~TAlignSuspender() { panel_.EnableAlign(); }
    TAlignSuspender(const TAlignSuspender&) = delete;
    TAlignSuspender& operator=(const TAlignSuspender&) = delete;

private:
    TAlignPanel& panel_;
};
