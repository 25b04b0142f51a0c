/*
 * Keeps the process-wide start-up mode and main window pointer, and shows a form by that mode; the
 * form is the caller's argument, not the stored pointer.
 */
#include "AppStartup.h"

#include <QPointer>

namespace {

TStartupMode startupMode;
QPointer<QWidget> mainForm;

} // namespace

TStartupMode& StartupMode() noexcept
{
    return startupMode;
}

void SetApplicationMainForm(QWidget* form) noexcept
{
    mainForm = form;
}

QWidget* ApplicationMainForm() noexcept
{
    return mainForm.data();
}

void ApplyStartupMode(QWidget* form)
{
    if (!form || !startupMode.ShowMainForm)
        return;
    switch (startupMode.ShowCommand) {
    case TShowCommand::MinNoActive:
        form->setAttribute(Qt::WA_ShowWithoutActivating);
        form->showMinimized();
        // The attribute covers this one show only; left set, it would keep later shows from
        // activating the window too.
        form->setAttribute(Qt::WA_ShowWithoutActivating, false);
        break;
    case TShowCommand::Maximized:
        form->showMaximized();
        break;
    case TShowCommand::Normal:
        if (!form->isVisible())
            form->show();
        break;
    }
}
