#pragma once

#include <QLabel>

// The label that shows the status line. A text wider than the line is drawn cut with an
// ellipsis, so the user sees that there is more, and the whole sentence is its tooltip; its
// text, and with it what a screen reader reads, is always the whole sentence.
class TStatusPanel final : public QLabel
{
    Q_OBJECT
public:
    explicit TStatusPanel(QWidget* parent = nullptr);

    // Whether the text is wider than the line as it stands now.
    [[nodiscard]] bool IsCut() const;

    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};
