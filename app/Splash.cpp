#include "Splash.h"

#include "DesignFont.h"
#include "General.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

#include <algorithm>

TImage::TImage(QWidget* parent) : QLabel(parent) {}

void TImage::SetPicture(const QPixmap& picture)
{
    setPixmap(picture);
    resize(picture.size());
}

void TImage::mouseReleaseEvent(QMouseEvent* event)
{
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        OnClick)
        OnClick();
}

TSplashForm::TSplashForm(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      Image1(new TImage(this)), LVersion(new QLabel(this)), Timer1(new QTimer(this))
{
    setObjectName(QStringLiteral("SplashForm"));
    setWindowTitle(QStringLiteral("SplashForm"));
    setFont(DesignFont());

    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->move(0, 0);
    Image1->OnClick = [this] { Image1Click(); };

    // The label lies over the picture; it lets the picture show between its letters and
    // ignores clicks, so only the picture itself hides the window.
    LVersion->setObjectName(QStringLiteral("LVersion"));
    LVersion->setGeometry(24, 161, 113, 13);
    LVersion->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    LVersion->setAutoFillBackground(false);
    LVersion->setText(QStringLiteral("LVersion"));
    LVersion->raise();

    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(3000);
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

TSplashForm::~TSplashForm() = default;

QString TSplashForm::VersionLine()
{
    return QStringLiteral("V") + QString::fromStdString(VersionMainPart()) +
           QStringLiteral(" build ") + QString::fromStdString(VersionBuildPart());
}

void TSplashForm::FormCreate()
{
    setFixedSize(Image1->size());
    startupMode_ = true;
    BeforeStartupShow();
    CentreOnScreen();
    ShowSplash();
    repaint();
}

void TSplashForm::CentreOnScreen()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    move(std::max(0, area.x() + (area.width() - width()) / 2),
         std::max(0, area.y() + (area.height() - height()) / 2));
}

void TSplashForm::ShowSplash()
{
    hiddenWithOwner_ = false;
    show();
    raise();
}

void TSplashForm::FollowOwner(QWidget* owner)
{
    if (owner_)
        owner_->removeEventFilter(this);
    owner_ = owner;
    if (owner_)
        owner_->installEventFilter(this);
}

void TSplashForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TSplashForm::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        FormHide();
}

void TSplashForm::FormShow()
{
    if (startupMode_)
        Timer1->start();
    else
        Timer1->stop();
    LVersion->setText(VersionLine());
}

void TSplashForm::FormHide()
{
    startupMode_ = false;
    AfterSplashHide();
}

void TSplashForm::Timer1Timer()
{
    Timer1->stop();
    // Only the splash goes. A minimised main window is left alone: here the window manager
    // keeps a minimised window's state itself, and touching it could flash it on screen.
    hide();
}

void TSplashForm::keyPressEvent(QKeyEvent* event)
{
    // A window with no frame has no close box: Escape stands in for the click on the picture.
    if (event->key() == Qt::Key_Escape) {
        Image1Click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TSplashForm::Image1Click()
{
    Timer1->stop();
    hide();
}

bool TSplashForm::eventFilter(QObject* watched, QEvent* event)
{
    // While the start-up timer runs the splash stays whatever the main window does; later it
    // goes and comes back with a minimised and restored main window.
    if (watched == owner_ && event->type() == QEvent::WindowStateChange && !Timer1->isActive()) {
        const bool minimised = owner_->isMinimized();
        if (minimised && isVisible()) {
            hide();
            hiddenWithOwner_ = true;
        } else if (!minimised && hiddenWithOwner_) {
            ShowSplash();
        }
    }
    return QWidget::eventFilter(watched, event);
}
