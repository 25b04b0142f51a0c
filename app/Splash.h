#pragma once

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>

class QTimer;

// A picture that answers a left click (press and release on it).
class TImage : public QLabel
{
    Q_OBJECT
public:
    explicit TImage(QWidget* parent = nullptr);
    // Sets the picture and takes its size.
    void SetPicture(const QPixmap& picture);
    std::function<void()> OnClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// The splash window: a borderless, always-on-top picture with the version line. At start-up
// it shows for three seconds (or until its picture is clicked); afterwards it shows again on
// demand and stays until clicked.
//
// It is a top-level window of its own, not owned by the main window, so minimising the main
// window during start-up leaves it on screen. After start-up it follows the main window that
// FollowOwner names: hidden while that window is minimised, shown again when it is restored.
class TSplashForm : public QWidget
{
    Q_OBJECT
public:
    explicit TSplashForm(QWidget* parent = nullptr);
    ~TSplashForm() override;

    // Makes the window visible and brings it to the front.
    void ShowSplash();
    void FollowOwner(QWidget* owner);

    [[nodiscard]] bool StartupMode() const noexcept { return startupMode_; }
    // "V" + main part + " build " + build part of the executable's version text.
    [[nodiscard]] static QString VersionLine();

    TImage* Image1;
    QLabel* LVersion;
    QTimer* Timer1;

protected:
    // Finishes creation; the most derived class calls it once its design is in place.
    void FormCreate();
    virtual void BeforeStartupShow() {}
    virtual void AfterSplashHide() {}

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormShow();
    void FormHide();
    void Timer1Timer();
    void Image1Click();
    void CentreOnScreen();

    bool startupMode_ = false;
    QPointer<QWidget> owner_;
    bool hiddenWithOwner_ = false;
};
