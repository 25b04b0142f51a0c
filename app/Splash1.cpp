#include "Splash1.h"

#include <QPixmap>

static void InitSplashResources()
{
    Q_INIT_RESOURCE(splash);
}

TSplashForm1::TSplashForm1(QWidget* parent) : TSplashForm(parent)
{
    InitSplashResources();
    setObjectName(QStringLiteral("SplashForm1"));
    // The window has no title bar; the title is what task switchers and screen readers show.
    setWindowTitle(QStringLiteral("About Tolmar's Trevlo"));
    Image1->SetPicture(QPixmap(QStringLiteral(":/trevlo/splash.png")));
    LVersion->move(8, 113);
    LVersion->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QPalette palette = LVersion->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    LVersion->setPalette(palette);
    FormCreate();
}
