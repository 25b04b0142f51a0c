#pragma once

#include <cstdint>
#include <string>

class QWidget;
class TRegIniFile;

// Saving and restoring a window's placement in the settings.
//
// "Top" and "Left" are the corner of the window's frame, as QWidget::pos() and move() take it;
// "Height" and "Width" are the window's own size inside the frame (menu bar included), as
// QWidget::size() and resize() take it. The frame's size is only known once the window manager
// has framed the window, so a size that included it could not be set back before the window
// is shown without growing by the frame at every start. A maximised or minimised window is
// saved with its normal (restored) placement: the one it was restored to or last had while
// normal.

// Which placement items a save or restore covers.
enum class TPlacementItem : std::uint8_t
{
    Size = 0x01,          // "Height", "Width"
    Position = 0x02,      // "Top", "Left"
    KeepMaximized = 0x04, // "State" may be 2
    KeepMinimized = 0x08, // "State" may be 1
    Visibility = 0x10,    // "Visible"
    Style = 0x20,         // "Style"
};

inline constexpr std::uint8_t PlacementFlags = 0x3F;

// The "State" numbers.
enum class TWindowState : std::int32_t
{
    Normal = 0,
    Minimized = 1,
    Maximized = 2,
};

// The "Style" numbers; only StayOnTop means anything to a Qt window.
enum class TFormStyle : std::int32_t
{
    Normal = 0,
    MDIChild = 1,
    MDIForm = 2,
    StayOnTop = 3,
};

// True when the application has no main window yet or form is that window. The main window's
// own restore runs while it is being created, before it is named the main window.
[[nodiscard]] bool IsMainForm(const QWidget* form) noexcept;

// Writes "Top", "Left", "Height", "Width", "State", "Visible", "Style" (each behind prefix) in
// section, as flags choose. Throws ESettingsError at the first value that cannot be written;
// the values written before it stay.
void SaveFormPlacement(const QWidget* form, TRegIniFile& store, const std::string& section,
                       const std::string& prefix, std::uint8_t flags);

// Reads them back, each defaulting to the window's current figure, and sets them; a window
// whose title bar would show too little on every screen to be dragged is shown on the nearest
// screen instead (the stored figures stay as they are until the next save). For the main window a
// stored minimised or maximised state and a stored "Visible" 0 become the start-up mode
// (AppStartup.h); "Visible" 1 shows the window at once. Throws ESettingsError at the first value
// that is not text; what was set before it stays.
void RestoreFormPlacement(QWidget* form, const TRegIniFile& store, const std::string& section,
                          const std::string& prefix, std::uint8_t flags);
