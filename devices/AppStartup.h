#pragma once

#include <QWidget>

// How the application first shows its main window. The stored placement chooses it while the
// main window is being created; the program applies it once, just before its event loop runs.

// The show commands of a start-up, numbered as the window system of the original platform
// numbers them so that the figures in logs and tests read the same everywhere.
enum class TShowCommand : int
{
    Normal = 1,
    Maximized = 3,
    MinNoActive = 7,
};

struct TStartupMode
{
    TShowCommand ShowCommand = TShowCommand::Normal;
    // False when the main window is to stay hidden when the program starts running.
    bool ShowMainForm = true;
};

// The one start-up mode of this process.
[[nodiscard]] TStartupMode& StartupMode() noexcept;

// The application's main window: unset until the program names it, and cleared when that
// window is destroyed.
void SetApplicationMainForm(QWidget* form) noexcept;
[[nodiscard]] QWidget* ApplicationMainForm() noexcept;

// Applies the start-up mode to the main window unless the program was told to start without
// it: minimised, maximised, or shown when it is not visible yet.
void ApplyStartupMode(QWidget* mainForm);
