#pragma once

// The device menus' entries as a user sees them: by caption, and which are checked.
#include "Midimenu.h"

#include <QAction>
#include <QMenu>
#include <QString>
#include <QStringList>

// The entries as the menu shows them when it opens.
inline QStringList Shown(QMenu* menu)
{
    emit menu->aboutToShow();
    QStringList captions;
    for (const QAction* entry : menu->actions())
        captions << QString::fromStdString(TMidiMenuBase::Caption(entry));
    return captions;
}

// The entry as a user finds it: in the menu just opened.
inline QAction* Entry(QMenu* menu, const QString& caption)
{
    emit menu->aboutToShow();
    for (QAction* entry : menu->actions()) {
        if (QString::fromStdString(TMidiMenuBase::Caption(entry)) == caption)
            return entry;
    }
    return nullptr;
}

inline QStringList Checked(const QMenu* menu)
{
    QStringList checked;
    for (const QAction* entry : menu->actions()) {
        if (entry->isChecked() && !entry->isSeparator())
            checked << QString::fromStdString(TMidiMenuBase::Caption(entry));
    }
    return checked;
}
