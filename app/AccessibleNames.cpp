#include "AccessibleNames.h"

#include "MessageListPanel.h"
#include "Unit1.h"

#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>

namespace {

// "Midi &In" is read "Midi In": the ampersand marks the access key, "&&" stands for one "&".
QString MenuName(const QString& title)
{
    QString name;
    for (qsizetype i = 0; i < title.size(); ++i) {
        if (title[i] == u'&' && i + 1 < title.size())
            ++i;
        name += title[i];
    }
    return name;
}

} // namespace

void SetAccessibleNames(TForm1& form)
{
    form.SXMemo->setAccessibleName(QStringLiteral("Midi Out"));
    form.SXMemo->setAccessibleDescription(
        QStringLiteral("Outgoing bytes in hexadecimal, one MIDI message per line; F4 sends them"));
    form.SXInput->setAccessibleName(QStringLiteral("Midi In"));
    form.SXInput->setAccessibleDescription(
        QStringLiteral("Incoming bytes in hexadecimal, one MIDI message per line"));
    // The labels above the panes say the same; a screen reader links them to their panes.
    form.LMidiOut->setBuddy(form.SXMemo);
    form.LMidiIn->setBuddy(form.SXInput);

    form.Splitter1->setAccessibleName(QStringLiteral("Divider between Midi Out and Midi In"));
    form.BSend->setAccessibleDescription(QStringLiteral("Sends every line of Midi Out"));
    form.BClear->setAccessibleDescription(QStringLiteral("Removes all lines of Midi Out"));
    form.BClearInput->setAccessibleDescription(QStringLiteral("Removes all lines of Midi In"));

    // The status bar carries the name; the label in it keeps its text as its name, so that
    // every new message is announced as it replaces the last.
    form.PStatusBar->setAccessibleName(QStringLiteral("Status line"));
    form.StatusPanel->setAccessibleDescription(QStringLiteral("Status line"));
    form.menuBar()->setAccessibleName(QStringLiteral("Menu bar"));
    // An open menu is a window of its own; without a name it is announced as nothing at all.
    for (QMenu* menu :
         {form.File1, form.MidiIn1, form.MidiOut1, form.MessageList->Messages1, form.Help1})
        menu->setAccessibleName(MenuName(menu->title()));
}
