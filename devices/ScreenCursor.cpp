/*
 * Maps the cursor values onto Qt's override cursor stack, replacing its top or emptying it.
 */
#include "ScreenCursor.h"

#include <QCursor>
#include <QGuiApplication>

void SetScreenCursor(TScreenCursor cursor)
{
    // A missing application or a plain QCoreApplication has no cursor, so the call does nothing.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    switch (cursor) {
    case TScreenCursor::HourGlass:
        if (QGuiApplication::overrideCursor())
            QGuiApplication::changeOverrideCursor(QCursor(Qt::WaitCursor));
        else
            QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        break;
    case TScreenCursor::Default:
        while (QGuiApplication::overrideCursor())
            QGuiApplication::restoreOverrideCursor();
        break;
    }
}
