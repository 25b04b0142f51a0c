#include "Midimenu.h"

#include "ProgramKey.h"
#include "RegIniFile.h"
#include "ScreenCursor.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <climits>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Marks the entries that stand for devices; the window's own entries below them lack it.
constexpr const char* DeviceEntryProperty = "trevloDeviceEntry";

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
    if (IsDeviceClosed()) {
        // The usual sentence, then what the driver knows: server not running, port gone.
        const std::string reason = OpenFailureText();
        throw Exception(CurrentDeviceName() + " could not be opened." +
                        (reason.empty() ? std::string() : " " + reason));
    }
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
    entry->setProperty(DeviceEntryProperty, true);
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
    // Devices come and go (JACK clients, USB ports): the list is asked for every time the
    // menu opens, never shown from memory.
    connect(item, &QMenu::aboutToShow, this, [this] { RefreshEntries(); });
    // Not listed yet: asking the drivers (a JACK client, the ALSA sequencer) would hold up the
    // window's first appearance. The restore lists them, once the window is drawn.
    CloseDevice();
}

void TMidiMenuBase::RefreshEntries()
{
    QMenu* menu = BaseMenu_.data();
    if (!menu)
        return;
    const QList<QAction*> entries = menu->actions();
    // Entries the window added below the devices stay, and stay below them.
    QAction* below = nullptr;
    for (qsizetype i = 2; i < entries.size(); ++i) {
        if (!entries[i]->property(DeviceEntryProperty).toBool()) {
            if (!below)
                below = entries[i];
            continue;
        }
        menu->removeAction(entries[i]);
        // The entry may be the one whose click is being handled right now.
        entries[i]->deleteLater();
    }
    const std::int32_t count = DeviceCount();
    std::vector<std::pair<std::int32_t, std::string>> devices;
    for (std::int32_t i = 0; i < count; ++i) {
        std::string name = DeviceNameAt(i);
        // A device the system cannot describe gets no entry.
        if (!name.empty())
            devices.emplace_back(i, std::move(name));
    }
    if (OffersMapper() && count > 0)
        menu->insertAction(below, NewDeviceEntry("Midi-Mapper", midisvc::MIDI_MAPPER));
    for (const auto& [number, name] : devices)
        menu->insertAction(below, NewDeviceEntry(name, number));
    UpdateChecks();
}

bool TMidiMenuBase::ChooseDevice(const std::string& name)
{
    RefreshEntries();
    QMenu* menu = BaseMenu_.data();
    if (!menu)
        return false;
    for (QAction* entry : menu->actions()) {
        if (entry->property(DeviceEntryProperty).toBool() && Tag(entry) != midisvc::MIDI_MAPPER &&
            Caption(entry) == name) {
            DeviceItemClick(entry);
            return true;
        }
    }
    return false;
}

std::int32_t TMidiMenuBase::FindDevice(const std::string& name) const
{
    const std::int32_t count = DeviceCount();
    for (std::int32_t i = 0; i < count; ++i) {
        if (DeviceNameAt(i) == name)
            return i;
    }
    return -1;
}

void TMidiMenuBase::UpdateChecks()
{
    QMenu* menu = BaseMenu_.data();
    if (!menu)
        return;
    const QList<QAction*> entries = menu->actions();
    const bool closed = IsDeviceClosed();
    const std::int32_t current = CurrentDeviceID();
    const std::string name = closed ? std::string() : CurrentDeviceName();
    // By name: the numbers shift when devices come and go, the open device stays the same.
    for (qsizetype i = 1; i < entries.size(); ++i) {
        QAction* entry = entries[i];
        const bool mapper = Tag(entry) == midisvc::MIDI_MAPPER;
        entry->setChecked(!closed && !entry->isSeparator() &&
                          (mapper ? current == midisvc::MIDI_MAPPER
                                  : current != midisvc::MIDI_MAPPER && Caption(entry) == name));
    }
    if (!entries.isEmpty())
        entries.first()->setChecked(closed);
}

void TMidiMenuBase::DeviceItemClick(QAction* Sender)
{
    if (!Sender)
        return;
    const bool mapper = Tag(Sender) == midisvc::MIDI_MAPPER;
    const std::string caption = Caption(Sender);
    // The entry names a device; its number is the one that device has now.
    const std::int32_t number = mapper ? midisvc::MIDI_MAPPER : FindDevice(caption);
    if (number < 0 && !mapper) {
        if (OnError)
            OnError(this, QString::fromStdString(caption +
                                                 " could not be opened: it is no longer listed."));
        RefreshEntries();
        return;
    }
    const bool working = !IsDeviceClosed() && DeviceLostText().empty();
    const bool isOpenOne =
        mapper ? CurrentDeviceID() == midisvc::MIDI_MAPPER
               : CurrentDeviceID() != midisvc::MIDI_MAPPER && CurrentDeviceName() == caption;
    if (working && isOpenOne)
        return;
    if (!IsDeviceClosed() && !MayChange([this, entry = QPointer<QAction>(Sender)] {
            if (entry)
                DeviceItemClick(entry);
        }))
        return;
    Awaited_.clear();
    if (AwaitTimer_)
        AwaitTimer_->stop();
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
    if (!IsDeviceClosed() && !MayChange([this] { NoneItemClick(nullptr); }))
        return;
    Awaited_.clear();
    if (AwaitTimer_)
        AwaitTimer_->stop();
    CloseSelected();
}

bool TMidiMenuBase::MayChange(const std::function<void()>& again)
{
    return !OnChangeAsked || OnChangeAsked(again);
}

bool TMidiMenuBase::CheckDeviceLost()
{
    if (IsDeviceClosed())
        return false;
    const std::string reason = DeviceLostText();
    if (reason.empty())
        return false;
    DeviceGone(reason);
    return true;
}

void TMidiMenuBase::DevicesChanged()
{
    RefreshEntries();
    if (!IsDeviceClosed() && CurrentDeviceID() != midisvc::MIDI_MAPPER &&
        FindDevice(CurrentDeviceName()) < 0) {
        DeviceGone(DeviceLostText());
    } else {
        (void)CheckDeviceLost();
    }
    (void)ReopenAwaited();
}

void TMidiMenuBase::DeviceGone(const std::string& reason)
{
    const std::string name = CurrentDeviceName();
    const bool mapper = CurrentDeviceID() == midisvc::MIDI_MAPPER;
    // No "Closed ... succesfully." for a device that went away by itself.
    const TMidiStringEvent report = std::exchange(OnTextMessage, nullptr);
    std::optional<std::string> failure;
    try {
        CloseDevice();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    OnTextMessage = report;
    UpdateChecks();
    AwaitDevice(name, mapper);
    TextMessage(reason.empty() ? name + " is gone." : name + " is gone: " + reason);
    if (failure && OnError)
        OnError(this, QString::fromStdString(*failure));
}

void TMidiMenuBase::AwaitDevice(const std::string& name, bool mapper)
{
    Awaited_ = name;
    AwaitedMapper_ = mapper;
    if (!AwaitTimer_) {
        AwaitTimer_ = new QTimer(this);
        AwaitTimer_->setInterval(1000);
        connect(AwaitTimer_, &QTimer::timeout, this, [this] { (void)ReopenAwaited(); });
    }
    AwaitTimer_->start();
}

bool TMidiMenuBase::ReopenAwaited()
{
    if (Awaited_.empty())
        return false;
    if (!IsDeviceClosed()) {
        Awaited_.clear();
        AwaitTimer_->stop();
        return false;
    }
    std::int32_t number = -2;
    if (AwaitedMapper_) {
        if (DeviceCount() > 0)
            number = midisvc::MIDI_MAPPER;
    } else {
        const std::int32_t count = DeviceCount();
        for (std::int32_t i = 0; i < count && number < 0; ++i) {
            if (SameDeviceName(DeviceNameAt(i), Awaited_))
                number = i;
        }
    }
    if (number < midisvc::MIDI_MAPPER)
        return false;
    // Quietly: a device that is back but not ready yet is tried again at the next tick.
    const TMidiStringEvent report = std::exchange(OnTextMessage, nullptr);
    bool opened = false;
    {
        const THourGlass hourGlass;
        try {
            OpenDevice(number);
            opened = true;
        } catch (const std::exception&) {
            try {
                CloseDevice();
            } catch (const std::exception&) {
                // Tried again at the next tick.
            }
        }
    }
    OnTextMessage = report;
    if (!opened)
        return false;
    Awaited_.clear();
    AwaitTimer_->stop();
    RefreshEntries();
    TextMessage(CurrentDeviceName() + " is back and open again.");
    return true;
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

// ---- the two kinds

namespace {

// The name of a device as the service describes it now; empty when it cannot.
template <class TCaps, midisvc::MMRESULT (*GetCaps)(std::int32_t, TCaps&)>
std::string DescribedName(std::int32_t number)
{
    TCaps caps;
    if (GetCaps(number, caps) != midisvc::MMSYSERR_NOERROR)
        return {};
    return caps.szPname;
}

} // namespace

const TDeviceKind<TMidiInput> MidiInKind{
    "MidiIn",
    false,
    midisvc::midiInGetNumDevs,
    DescribedName<midisvc::MIDIINCAPS, midisvc::midiInGetDevCaps>,
    &TMidiInput::OnEventsArrived,
    [](TMidiInput& port) { port.Start(); },
    [](TMidiInput& port) { port.Stop(); },
};

const TDeviceKind<TMidiOutput> MidiOutKind{
    "MidiOut",
    true,
    midisvc::midiOutGetNumDevs,
    DescribedName<midisvc::MIDIOUTCAPS, midisvc::midiOutGetDevCaps>,
    &TMidiOutput::OnLongDone,
    nullptr,
    nullptr,
};

// ---- TMidiDeviceMenu

template <class TPort>
TMidiDeviceMenu<TPort>::TMidiDeviceMenu(QObject* Owner, const TDeviceKind<TPort>& kind)
    : TMidiMenuBase(Owner), Kind_(kind), Port_(std::make_unique<TPort>())
{
    SelectDevice(NoDevice);
}

template <class TPort> TMidiDeviceMenu<TPort>::~TMidiDeviceMenu()
{
    CloseSilently();
    Port_.reset();
}

template <class TPort> std::int32_t TMidiDeviceMenu<TPort>::CurrentDeviceID() const
{
    return Port_->DeviceID();
}

template <class TPort> void TMidiDeviceMenu<TPort>::SelectDevice(std::int32_t number)
{
    Port_->SetDeviceID(number);
}

template <class TPort> std::int32_t TMidiDeviceMenu<TPort>::DeviceCount() const
{
    return static_cast<std::int32_t>(std::min<std::uint32_t>(Kind_.Count(), INT32_MAX));
}

template <class TPort> std::string TMidiDeviceMenu<TPort>::CurrentDeviceName() const
{
    return Port_->DeviceName();
}

template <class TPort> void TMidiDeviceMenu<TPort>::SetEventHandler(TPortEvent handler)
{
    if (!handler) {
        (*Port_).*Kind_.Handler = nullptr;
        return;
    }
    (*Port_).*Kind_.Handler = [handler = std::move(handler)](TPort* Sender) { handler(Sender); };
}

template <class TPort> void TMidiDeviceMenu<TPort>::SetEventHandler(TPortHandler handler)
{
    (*Port_).*Kind_.Handler = std::move(handler);
}

template <class TPort> TPortEvent TMidiDeviceMenu<TPort>::GetEventHandler() const
{
    const TPortHandler& installed = (*Port_).*Kind_.Handler;
    if (!installed)
        return {};
    return [handler = installed](void* Sender) { handler(static_cast<TPort*>(Sender)); };
}

template <class TPort> void TMidiDeviceMenu<TPort>::CloseDevice()
{
    CloseReported([this] {
        if (Kind_.Stop)
            Kind_.Stop(*Port_);
        Port_->Close();
    });
}

template <class TPort> void TMidiDeviceMenu<TPort>::OpenDevice(std::int32_t number)
{
    std::function<void()> start;
    if (Kind_.Start)
        start = [this] { Kind_.Start(*Port_); };
    OpenReported(
        number, [this] { (void)Port_->Open(); }, start);
}

template <class TPort> std::string TMidiDeviceMenu<TPort>::SettingName() const
{
    return Kind_.SettingName;
}

template <class TPort> bool TMidiDeviceMenu<TPort>::IsDeviceClosed() const
{
    return Port_->IsClosed();
}

template <class TPort> std::string TMidiDeviceMenu<TPort>::DeviceNameAt(std::int32_t number) const
{
    return Kind_.NameAt(number);
}

template <class TPort> std::string TMidiDeviceMenu<TPort>::OpenFailureText() const
{
    return Port_->OpenFailure();
}

template <class TPort> std::string TMidiDeviceMenu<TPort>::DeviceLostText() const
{
    return Port_->DeviceLostText();
}

template class TMidiDeviceMenu<TMidiInput>;
template class TMidiDeviceMenu<TMidiOutput>;

TMidiInMenu::TMidiInMenu(QObject* Owner) : TMidiDeviceMenu<TMidiInput>(Owner, MidiInKind) {}

TMidiOutMenu::TMidiOutMenu(QObject* Owner) : TMidiDeviceMenu<TMidiOutput>(Owner, MidiOutKind) {}

// ---- device selection in the settings

void SaveDeviceSelection(const TMidiMenuBase& menu, TRegIniFile& store)
{
    // A device that went away and is awaited is still the user's choice.
    std::string name = menu.CurrentDeviceName();
    if (menu.IsDeviceClosed())
        name = menu.AwaitedDevice().empty() ? std::string("(none)") : menu.AwaitedDevice();
    store.WriteString(menu.RegKey, menu.SettingName(), name);
}

void RestoreDeviceSelection(TMidiMenuBase& menu)
{
    QMenu* base = menu.BaseMenu();
    if (!base)
        return;
    // The entries are those of the devices present now; the menu is listed here first.
    menu.RefreshEntries();
    if (menu.RegPath.empty() || menu.RegPath == "Company\\Program Name")
        return;
    try {
        const TRegIniFile store(SoftwareKey(menu.RegPath));
        menu.CloseDevice();
        const std::string name = store.ReadString(menu.RegKey, menu.SettingName(), "(none)");
        if (!name.empty() && name != "(none)") {
            // Found again by name, not number: a device that moved to another number still
            // opens.
            bool listed = false;
            for (QAction* entry : base->actions()) {
                if (entry->property(DeviceEntryProperty).toBool() &&
                    SameDeviceName(TMidiMenuBase::Caption(entry), name)) {
                    listed = true;
                    menu.DeviceItemClick(entry);
                    break;
                }
            }
            // A device whose server is not up yet opens once it is there.
            if (!listed)
                menu.AwaitDevice(name, false);
        }
    } catch (const std::exception& error) {
        // A settings file that cannot be read leaves the device closed, without a message in
        // the window; a user who runs Trevlo from a terminal still learns why.
        qWarning("trevlo: the stored MIDI device was not restored: %s", error.what());
    }
    // A device that was open before the restore has been closed; its mark must not stay.
    menu.UpdateChecks();
}
