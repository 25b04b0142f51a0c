#include "PaneFont.h"

#include "DesignFont.h"

#include <QFontDatabase>
#include <QFontInfo>

namespace {

QFont AtDesignSize(QFont font)
{
    font.setPixelSize(DesignFont().pixelSize());
    return font;
}

// What the font matcher really gives for font, not what was asked for: a family this desktop
// lacks comes back as some other one, often proportional.
bool IsFixedPitch(const QFont& font)
{
    return QFontInfo(font).fixedPitch();
}

} // namespace

QFont PaneFont()
{
    const QFont system = AtDesignSize(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    if (IsFixedPitch(system))
        return system;
    QFont packaged = AtDesignSize(QFont(QStringLiteral("DejaVu Sans Mono")));
    packaged.setStyleHint(QFont::TypeWriter);
    if (IsFixedPitch(packaged))
        return packaged;
    QFont generic = AtDesignSize(QFont(QStringLiteral("monospace")));
    generic.setStyleHint(QFont::TypeWriter);
    generic.setFixedPitch(true);
    return generic;
}
