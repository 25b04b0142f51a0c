#include "VCLUtil.h"

#include "AppStartup.h"
#include "RegIniFile.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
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

bool IsNormal(const QWidget* form) noexcept
{
    return !(form->windowState() &
             (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
}

// Remembers where a window last stood while it was neither maximised, minimised nor full
// screen. Qt cannot say it afterwards: the normal geometry it keeps is the area inside the
// frame, and the frame of a maximised window differs from that of a normal one (openbox drops
// the border), so a corner worked out from it moves at every maximised close. Under X the
// window manager may place a maximised window before it announces the new state; the check
// therefore waits until the events that came together have been handled.
class TNormalPlacementWatch : public QObject
{
public:
    static constexpr const char* Name = "trevloNormalPlacement";

    explicit TNormalPlacementWatch(QWidget* form) : QObject(form), form_(form)
    {
        setObjectName(QLatin1String(Name));
        Take();
        form->installEventFilter(this);
    }

    // The placement the window had, set or took when it was last normal.
    [[nodiscard]] QRect Normal() const noexcept { return normal_; }

    // A placement set while the window is maximised or minimised is the one it returns to.
    void Set(const QRect& normal) noexcept
    {
        normal_ = normal;
        pending_ = false;
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != form_)
            return false;
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
            Schedule();
            break;
        case QEvent::WindowStateChange:
            // Moves that came with a change away from normal belong to the new state.
            if (IsNormal(form_))
                Schedule();
            else
                pending_ = false;
            break;
        default:
            break;
        }
        return false;
    }

private:
    void Schedule()
    {
        pending_ = true;
        if (scheduled_)
            return;
        scheduled_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                scheduled_ = false;
                if (pending_)
                    Take();
            },
            Qt::QueuedConnection);
    }

    void Take()
    {
        pending_ = false;
        if (IsNormal(form_))
            normal_ = Placement(form_);
    }

    QWidget* form_;
    QRect normal_;
    bool pending_ = false;
    bool scheduled_ = false;
};

TNormalPlacementWatch* WatchOf(const QWidget* form)
{
    return dynamic_cast<TNormalPlacementWatch*>(form->findChild<QObject*>(
        QLatin1String(TNormalPlacementWatch::Name), Qt::FindDirectChildrenOnly));
}

// The placement the window returns to when it is neither maximised nor minimised; a window
// that is no top-level window has none, and its own placement stands in.
QRect NormalPlacement(const QWidget* form)
{
    if (form->isWindow() && IsNormal(form))
        return Placement(form);
    if (const TNormalPlacementWatch* watch = WatchOf(form); watch && watch->Normal().isValid())
        return watch->Normal();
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

// The strip along the top of the frame that the title bar takes, and how much of its width
// must show for the pointer to take hold of it and drag the window.
constexpr std::int64_t TitleBarHeight = 20;
constexpr std::int64_t UsableTitleWidth = 100;

struct TSpan
{
    std::int64_t first;
    std::int64_t end; // one past the last
};

std::int64_t Overlap(TSpan a, TSpan b) noexcept
{
    return std::max<std::int64_t>(0, std::min(a.end, b.end) - std::max(a.first, b.first));
}

// How far a span lies outside another; 0 when they meet.
std::int64_t Gap(TSpan a, TSpan b) noexcept
{
    return std::max<std::int64_t>({0, b.first - a.end, a.first - b.end});
}

// A window whose title bar shows on no screen, or too little of it to be dragged, is moved
// onto the screen nearest to it, as far as it needs to be whole on it where it fits. The
// figures are 64 bits wide: hand-edited ones may lie anywhere in the 32-bit range.
void KeepTitleBarReachable(std::int64_t& left, std::int64_t& top, std::int64_t width,
                           std::int64_t height)
{
    const TSpan across{left, left + width};
    const TSpan title{top, top + TitleBarHeight};
    const std::int64_t usable = std::min(width, UsableTitleWidth);
    const QScreen* nearest = nullptr;
    std::int64_t nearestGap = 0;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        const TSpan x{area.left(), area.left() + area.width()};
        const TSpan y{area.top(), area.top() + area.height()};
        if (title.first >= y.first && title.end <= y.end && Overlap(across, x) >= usable)
            return;
        // The squared distance, in floating point: the figures' squares would overflow.
        const double dx = static_cast<double>(Gap(across, x));
        const double dy = static_cast<double>(Gap(title, y));
        const auto gap = static_cast<std::int64_t>(dx * dx + dy * dy);
        if (!nearest || gap < nearestGap) {
            nearest = screen;
            nearestGap = gap;
        }
    }
    if (!nearest)
        return;
    const QRect area = nearest->availableGeometry();
    const std::int64_t areaLeft = area.left();
    const std::int64_t areaTop = area.top();
    left = std::clamp(left, areaLeft, std::max(areaLeft, areaLeft + area.width() - width));
    top = std::clamp(top, areaTop, std::max(areaTop, areaTop + area.height() - height));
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

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // A window larger than all screens together is never wanted, and a hand-edited size
        // beyond the window system's 16-bit coordinates would wrap and hide the window even
        // when it counts as reachable.
        const QSize desktop = screen->virtualGeometry().size();
        height = std::min<std::int64_t>(height, desktop.height());
        width = std::min<std::int64_t>(width, desktop.width());
        KeepTitleBarReachable(left, top, width, height);
    }
    // Position and size as two calls: Qt places a window's frame with move() but sizes the
    // area inside it with resize(). While the window is being created neither shows.
    form->move(static_cast<int>(left), static_cast<int>(top));
    form->resize(static_cast<int>(width), static_cast<int>(height));
    if (form->isWindow()) {
        TNormalPlacementWatch* watch = WatchOf(form);
        if (!watch)
            watch = new TNormalPlacementWatch(form);
        watch->Set(Placement(form));
    }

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
