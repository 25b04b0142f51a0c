#include "VCLUtil.h"

#include "AppStartup.h"
#include "RegIniFile.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <exception>
#include <optional>

namespace {

bool Has(std::uint8_t flags, TPlacementItem item) noexcept
{
    return (flags & static_cast<std::uint8_t>(item)) != 0;
}

TWindowState StateOf(const QWidget* form) noexcept
{
    const Qt::WindowStates states = form->windowState();
    if (states & Qt::WindowMinimized)
        return TWindowState::Minimized;
    if (states & Qt::WindowMaximized)
        return TWindowState::Maximized;
    return TWindowState::Normal;
}

TFormStyle StyleOf(const QWidget* form) noexcept
{
    return form->windowFlags().testFlag(Qt::WindowStaysOnTopHint) ? TFormStyle::StayOnTop
                                                                  : TFormStyle::Normal;
}

// Qt has no MDI forms of this kind; only staying on top or not can be carried over. Any other
// number leaves the window as it is.
void SetStyle(QWidget* form, std::int32_t style)
{
    bool onTop = false;
    if (style == static_cast<std::int32_t>(TFormStyle::StayOnTop))
        onTop = true;
    else if (style != static_cast<std::int32_t>(TFormStyle::Normal))
        return;
    if (form->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop)
        return;
    // Changing a window's flags hides it; a window that was on screen stays on screen.
    const bool wasVisible = form->isVisible();
    form->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (wasVisible)
        form->show();
}

// The window's placement: its frame's top-left corner and its own size.
QRect Placement(const QWidget* form)
{
    return QRect(form->pos(), form->size());
}

// The placement the window returns to when it is neither maximised nor minimised; a window
// that is no top-level window has none, and its own placement stands in.
QRect NormalPlacement(const QWidget* form)
{
    if (form->isWindow()) {
        const QRect normal = form->normalGeometry();
        if (normal.isValid()) {
            // normalGeometry() is the area inside the frame; the frame's corner lies outside.
            const QPoint frame = form->geometry().topLeft() - form->frameGeometry().topLeft();
            return QRect(normal.topLeft() - frame, normal.size());
        }
    }
    return Placement(form);
}

} // namespace

bool IsMainForm(const QWidget* form) noexcept
{
    const QWidget* mainForm = ApplicationMainForm();
    return mainForm == nullptr || mainForm == form;
}

void SaveFormPlacement(const QWidget* form, TRegIniFile& store, const std::string& section,
                       const std::string& prefix, std::uint8_t flags)
{
    const QRect rect = NormalPlacement(form);
    if (Has(flags, TPlacementItem::Position)) {
        store.WriteInteger(section, prefix + "Top", rect.top());
        store.WriteInteger(section, prefix + "Left", rect.left());
    }
    if (Has(flags, TPlacementItem::Size)) {
        store.WriteInteger(section, prefix + "Height", rect.height());
        store.WriteInteger(section, prefix + "Width", rect.width());
    }
    if (Has(flags, TPlacementItem::KeepMinimized) || Has(flags, TPlacementItem::KeepMaximized)) {
        TWindowState state = StateOf(form);
        if (!(state == TWindowState::Minimized && Has(flags, TPlacementItem::KeepMinimized)) &&
            !(state == TWindowState::Maximized && Has(flags, TPlacementItem::KeepMaximized)))
            state = TWindowState::Normal;
        store.WriteInteger(section, prefix + "State", static_cast<std::int32_t>(state));
    }
    if (Has(flags, TPlacementItem::Visibility))
        store.WriteBool(section, prefix + "Visible", form->isVisible());
    if (Has(flags, TPlacementItem::Style))
        store.WriteInteger(section, prefix + "Style", static_cast<std::int32_t>(StyleOf(form)));
}

void RestoreFormPlacement(QWidget* form, const TRegIniFile& store, const std::string& section,
                          const std::string& prefix, std::uint8_t flags)
{
    const QRect before = Placement(form);
    // 64 bits: stored figures near the ends of the 32-bit range must not overflow the sums below.
    std::int64_t top = before.top();
    std::int64_t left = before.left();
    std::int64_t height = before.height();
    std::int64_t width = before.width();
    if (Has(flags, TPlacementItem::Position)) {
        top = store.ReadInteger(section, prefix + "Top", before.top());
        left = store.ReadInteger(section, prefix + "Left", before.left());
    }
    if (Has(flags, TPlacementItem::Size)) {
        height = store.ReadInteger(section, prefix + "Height", before.height());
        width = store.ReadInteger(section, prefix + "Width", before.width());
        // A window with no area could never be found again on screen.
        if (height <= 0)
            height = before.height();
        if (width <= 0)
            width = before.width();
    }

    // Keep at least a corner of the window on the primary screen.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // A window larger than all screens together is never wanted, and a hand-edited size
        // beyond the window system's 16-bit coordinates would wrap and hide the window even
        // when the rules below count it as reachable.
        const QSize desktop = screen->virtualGeometry().size();
        height = std::min<std::int64_t>(height, desktop.height());
        width = std::min<std::int64_t>(width, desktop.width());
        const std::int64_t screenWidth = screen->geometry().width();
        const std::int64_t screenHeight = screen->geometry().height();
        if (left > screenWidth)
            left = screenWidth - 30;
        if (left + width < 0)
            left = 30 - before.width();
        if (top > screenHeight)
            top = screenHeight - 30;
        if (top + height < 0)
            top = 30 - before.height();
    }
    // Position and size as two calls: Qt places a window's frame with move() but sizes the
    // area inside it with resize(). While the window is being created neither shows.
    form->move(static_cast<int>(left), static_cast<int>(top));
    form->resize(static_cast<int>(width), static_cast<int>(height));

    const bool isMain = IsMainForm(form);
    if (Has(flags, TPlacementItem::KeepMinimized) || Has(flags, TPlacementItem::KeepMaximized)) {
        const std::int32_t state =
            store.ReadInteger(section, prefix + "State", static_cast<std::int32_t>(StateOf(form)));
        const bool minimized = state == static_cast<std::int32_t>(TWindowState::Minimized) &&
                               Has(flags, TPlacementItem::KeepMinimized);
        const bool maximized = state == static_cast<std::int32_t>(TWindowState::Maximized) &&
                               Has(flags, TPlacementItem::KeepMaximized);
        if (isMain) {
            // The main window's own state is left alone: the start-up mode applies it once the
            // program runs, after the window has been built and shown.
            if (minimized)
                StartupMode().ShowCommand = TShowCommand::MinNoActive;
            else if (maximized)
                StartupMode().ShowCommand = TShowCommand::Maximized;
        } else if (minimized) {
            form->setWindowState(Qt::WindowMinimized);
        } else if (maximized) {
            form->setWindowState(Qt::WindowMaximized);
        }
    }
    // The style is read after the visibility and applied before it: changing a shown
    // window's style hides and shows it again, and every show of the main window restores
    // its devices, which would open, close and reopen each of them. A style that cannot be
    // read still ends the restore after the visibility, as it would in order.
    std::optional<bool> visible;
    if (Has(flags, TPlacementItem::Visibility))
        visible = store.ReadBool(section, prefix + "Visible", isMain);
    std::exception_ptr styleError;
    if (Has(flags, TPlacementItem::Style)) {
        try {
            SetStyle(form, store.ReadInteger(section, prefix + "Style",
                                             static_cast<std::int32_t>(StyleOf(form))));
        } catch (const ESettingsError&) {
            styleError = std::current_exception();
        }
    }
    if (visible) {
        if (isMain && !*visible)
            StartupMode().ShowMainForm = false;
        else
            form->setVisible(*visible);
    }
    if (styleError)
        std::rethrow_exception(styleError);
}
