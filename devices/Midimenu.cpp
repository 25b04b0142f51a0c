#include "Midimenu.h"

#include "RegIniFile.h"
#include "ScreenCursor.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QtGlobal>

#include <algorithm>
#include <climits>
#include <exception>
#include <optional>

namespace {

// Captions are device names, not menu texts: an "&" in a name is a letter, not a mnemonic.
QString MenuText(const std::string& caption)
{
    return QString::fromStdString(caption).replace(QLatin1Char('&'), QLatin1String("&&"));
}

bool IsTopLevelOfMenuBar(const QMenu* item)
{
    const QAction* action = item->menuAction();
    for (const QObject* holder : action->associatedObjects()) {
        if (qobject_cast<const QMenuBar*>(holder))
            return true;
    }
    return false;
}

} // namespace

TMidiMenuBase::TMidiMenuBase(QObject* Owner) : QObject(Owner) {}

TMidiMenuBase::~TMidiMenuBase() = default;

std::int32_t TMidiMenuBase::Tag(const QAction* entry)
{
    return entry->data().toInt();
}

std::string TMidiMenuBase::Caption(const QAction* entry)
{
    // A separator carries no text in a Qt menu (a style may draw one as a section title).
    if (entry->isSeparator())
        return "-";
    return entry->text().replace(QLatin1String("&&"), QLatin1String("&")).toStdString();
}

void TMidiMenuBase::TextMessage(const std::string& text)
{
    if (OnTextMessage)
        OnTextMessage(this, QString::fromStdString(text));
}

void TMidiMenuBase::BeforeClose()
{
    if (OnBeforeClose)
        OnBeforeClose(this);
}

void TMidiMenuBase::AfterOpen()
{
    if (OnAfterOpen)
        OnAfterOpen(this);
}

void TMidiMenuBase::CloseReported(const std::function<void()>& closePort)
{
    if (!IsDeviceClosed()) {
        const std::string name = CurrentDeviceName();
        TextMessage("Closing " + name + " ...");
        BeforeClose();
        closePort();
        TextMessage("Closed " + name + " succesfully.");
    }
    SelectDevice(NoDevice);
}

void TMidiMenuBase::OpenReported(std::int32_t number, const std::function<void()>& openPort,
                                 const std::function<void()>& startPort)
{
    CloseDevice();
    SelectDevice(number);
    if (CurrentDeviceID() != number)
        throw Exception("Invalid Device ID ?!");
    openPort();
    if (IsDeviceClosed())
        throw Exception(CurrentDeviceName() + " could not be opened.");
    if (startPort)
        startPort();
    TextMessage("Opened " + CurrentDeviceName() + " succesfully.");
    AfterOpen();
}

void TMidiMenuBase::CloseSilently() noexcept
{
    // The last close of the program's life is no news for anyone.
    OnTextMessage = nullptr;
    OnBeforeClose = nullptr;
    const THourGlass hourGlass;
    try {
        CloseDevice();
    } catch (const std::exception&) {
        // Nothing is left to tell; freeing the port closes what the driver still holds.
    }
}

QAction* TMidiMenuBase::NewDeviceEntry(const std::string& caption, std::int32_t number)
{
    QMenu* menu = BaseMenu_.data();
    auto* entry = new QAction(MenuText(caption), menu);
    entry->setData(number);
    entry->setCheckable(true);
    connect(entry, &QAction::triggered, this, [this, entry](bool checked) {
        // Qt flips a checkable entry on every click; the marks follow the port alone.
        entry->setChecked(!checked);
        DeviceItemClick(entry);
    });
    return entry;
}

void TMidiMenuBase::SetBaseMenu(QMenu* item)
{
    if (BaseMenu_ || !item || !IsTopLevelOfMenuBar(item))
        return;
    BaseMenu_ = item;

    auto* none = new QAction(QStringLiteral("none"), item);
    none->setData(0);
    none->setCheckable(true);
    none->setChecked(true);
    connect(none, &QAction::triggered, this, [this, none](bool checked) {
        none->setChecked(!checked);
        NoneItemClick(none);
    });
    item->addAction(none);
    item->addSeparator()->setData(0);

    const std::int32_t count = DeviceCount();
    for (std::int32_t i = 0; i < count; ++i) {
        try {
            SelectDevice(i);
            // The device list may have shrunk since it was counted; then the port quietly
            // selects no device and there is nothing to list.
            if (CurrentDeviceID() != i)
                continue;
            item->addAction(NewDeviceEntry(CurrentDeviceName(), i));
        } catch (const std::exception&) {
            // A device the system cannot describe gets no entry.
        }
    }
    CloseDevice();
}

void TMidiMenuBase::UpdateChecks()
{
    QMenu* menu = BaseMenu_.data();
    if (!menu)
        return;
    const QList<QAction*> entries = menu->actions();
    const bool closed = IsDeviceClosed();
    const std::int32_t current = CurrentDeviceID();
    for (QAction* entry : entries)
        entry->setChecked(Tag(entry) == current && !closed);
    if (!entries.isEmpty())
        entries.first()->setChecked(closed);
}

void TMidiMenuBase::DeviceItemClick(QAction* Sender)
{
    if (!Sender)
        return;
    const std::int32_t number = Tag(Sender);
    if (number == CurrentDeviceID())
        return;
    {
        const THourGlass hourGlass;
        try {
            OpenDevice(number);
        } catch (const std::exception& error) {
            if (OnError)
                OnError(this, QString::fromUtf8(error.what()));
            try {
                CloseDevice();
            } catch (const std::exception& closeError) {
                // The port could not even be closed again: say so rather than let the error
                // escape into the event loop.
                if (OnError)
                    OnError(this, QString::fromUtf8(closeError.what()));
            }
        }
    }
    UpdateChecks();
}

void TMidiMenuBase::NoneItemClick(QObject* /*Sender*/)
{
    CloseSelected();
}

void TMidiMenuBase::CloseSelected()
{
    std::optional<std::string> failure;
    {
        const THourGlass hourGlass;
        try {
            CloseDevice();
        } catch (const std::exception& error) {
            failure = error.what();
        }
    }
    if (failure && OnError)
        OnError(this, QString::fromStdString(*failure));
    UpdateChecks();
}

// ---- TMidiInMenu

TMidiInMenu::TMidiInMenu(QObject* Owner)
    : TMidiMenuBase(Owner), Port_(std::make_unique<TMidiInput>())
{
    SelectDevice(NoDevice);
}

TMidiInMenu::~TMidiInMenu()
{
    CloseSilently();
    Port_.reset();
}

std::int32_t TMidiInMenu::CurrentDeviceID() const
{
    return Port_->DeviceID();
}

void TMidiInMenu::SelectDevice(std::int32_t number)
{
    Port_->SetDeviceID(number);
}

std::int32_t TMidiInMenu::DeviceCount() const
{
    return static_cast<std::int32_t>(
        std::min<std::uint32_t>(midisvc::midiInGetNumDevs(), INT32_MAX));
}

std::string TMidiInMenu::CurrentDeviceName() const
{
    return Port_->DeviceName();
}

void TMidiInMenu::SetEventHandler(TPortEvent handler)
{
    if (!handler) {
        Port_->OnEventsArrived = nullptr;
        return;
    }
    Port_->OnEventsArrived = [handler = std::move(handler)](TMidiInput* Sender) {
        handler(Sender);
    };
}

void TMidiInMenu::SetEventHandler(TMidiInputEvent handler)
{
    Port_->OnEventsArrived = std::move(handler);
}

TPortEvent TMidiInMenu::GetEventHandler() const
{
    if (!Port_->OnEventsArrived)
        return {};
    return [handler = Port_->OnEventsArrived](void* Sender) {
        handler(static_cast<TMidiInput*>(Sender));
    };
}

void TMidiInMenu::CloseDevice()
{
    CloseReported([this] {
        Port_->Stop();
        Port_->Close();
    });
}

void TMidiInMenu::OpenDevice(std::int32_t number)
{
    OpenReported(
        number, [this] { (void)Port_->Open(); }, [this] { Port_->Start(); });
}

std::string TMidiInMenu::SettingName() const
{
    return "MidiIn";
}

bool TMidiInMenu::IsDeviceClosed() const
{
    return Port_->IsClosed();
}

// ---- TMidiOutMenu

TMidiOutMenu::TMidiOutMenu(QObject* Owner)
    : TMidiMenuBase(Owner), Port_(std::make_unique<TMidiOutput>())
{
    SelectDevice(NoDevice);
}

TMidiOutMenu::~TMidiOutMenu()
{
    CloseSilently();
    Port_.reset();
}

std::int32_t TMidiOutMenu::CurrentDeviceID() const
{
    return Port_->DeviceID();
}

void TMidiOutMenu::SelectDevice(std::int32_t number)
{
    Port_->SetDeviceID(number);
}

std::int32_t TMidiOutMenu::DeviceCount() const
{
    return static_cast<std::int32_t>(
        std::min<std::uint32_t>(midisvc::midiOutGetNumDevs(), INT32_MAX));
}

std::string TMidiOutMenu::CurrentDeviceName() const
{
    return Port_->DeviceName();
}

void TMidiOutMenu::SetEventHandler(TPortEvent handler)
{
    if (!handler) {
        Port_->OnLongDone = nullptr;
        return;
    }
    Port_->OnLongDone = [handler = std::move(handler)](TMidiOutput* Sender) { handler(Sender); };
}

void TMidiOutMenu::SetEventHandler(TMidiOutputEvent handler)
{
    Port_->OnLongDone = std::move(handler);
}

TPortEvent TMidiOutMenu::GetEventHandler() const
{
    if (!Port_->OnLongDone)
        return {};
    return
        [handler = Port_->OnLongDone](void* Sender) { handler(static_cast<TMidiOutput*>(Sender)); };
}

void TMidiOutMenu::CloseDevice()
{
    CloseReported([this] { Port_->Close(); });
}

void TMidiOutMenu::OpenDevice(std::int32_t number)
{
    OpenReported(number, [this] { (void)Port_->Open(); });
}

std::string TMidiOutMenu::SettingName() const
{
    return "MidiOut";
}

void TMidiOutMenu::SetBaseMenu(QMenu* item)
{
    const bool wasUnset = BaseMenu() == nullptr;
    TMidiMenuBase::SetBaseMenu(item);
    if (!wasUnset || !item || BaseMenu() != item || DeviceCount() <= 0)
        return;
    // After "none" and the separator, before the first device.
    const QList<QAction*> entries = item->actions();
    QAction* before = entries.size() > 2 ? entries.at(2) : nullptr;
    item->insertAction(before, NewDeviceEntry("Midi-Mapper", midisvc::MIDI_MAPPER));
}

bool TMidiOutMenu::IsDeviceClosed() const
{
    return Port_->IsClosed();
}

// ---- device selection in the settings


void SaveDeviceSelection(const TMidiMenuBase& menu, TRegIniFile& store)
{
    store.WriteString(menu.RegKey, menu.SettingName(),
                      menu.IsDeviceClosed() ? std::string("(none)") : menu.CurrentDeviceName());
}

void RestoreDeviceSelection(TMidiMenuBase& menu)
{
    QMenu* base = menu.BaseMenu();
    if (!base || menu.RegPath.empty() || menu.RegPath == "Company\\Program Name")
        return;
    try {
        const TRegIniFile store("\\Software\\" + menu.RegPath);
        menu.CloseDevice();
        const std::string name = store.ReadString(menu.RegKey, menu.SettingName(), "(none)");
        if (!name.empty() && name != "(none)") {
            // Found again by name, not number: a device that moved to another number still
            // opens.
            for (QAction* entry : base->actions()) {
                if (SameDeviceName(TMidiMenuBase::Caption(entry), name)) {
                    menu.DeviceItemClick(entry);
                    break;
                }
            }
        }
    } catch (const std::exception& error) {
        // A settings file that cannot be read leaves the device closed, without a message in
        // the window; a user who runs Trevlo from a terminal still learns why.
        qWarning("trevlo: the stored MIDI device was not restored: %s", error.what());
    }
    // A device that was open before the restore has been closed; its mark must not stay.
    menu.UpdateChecks();
}
