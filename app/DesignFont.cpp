/*
 * Builds a font sized in pixels, which unlike points ignore screen DPI.
 */
#include "DesignFont.h"

QFont DesignFont()
{
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}
