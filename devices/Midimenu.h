#pragma once

#include "DeviceName.h"
#include "MidiIn.h"
#include "MidiOut.h"

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>

class QAction;
class QTimer;

class TRegIniFile;

// An event handler bound to an object: Sender is the component that fires it.
using TNotifyEvent = std::function<void(QObject* Sender)>;
// The same with one line of text: a report or an error message.
using TMidiStringEvent = std::function<void(QObject* Sender, const QString& err)>;
// A port's notification handler as the base knows it: Sender is the port that fires it, a
// TMidiInput of an input menu, a TMidiOutput of an output menu. The menus also take it typed.
using TPortEvent = std::function<void(void* Sender)>;

// A device menu: turns one top-level menu of the main window's menu bar into the list of the
// MIDI devices of one kind, owns the port that the list drives, and reports what it does
// through its events. The entries are QActions of that menu; each carries its device number
// (its Tag) as the action's data.
class TMidiMenuBase : public QObject
{
    Q_OBJECT

public:
    explicit TMidiMenuBase(QObject* Owner);
    ~TMidiMenuBase() override;

    // Events, each fired only when assigned.
    TNotifyEvent OnAfterOpen;
    TNotifyEvent OnBeforeClose;
    TMidiStringEvent OnError;
    TMidiStringEvent OnTextMessage;
    // Asked before the user's pick closes the open device: false leaves it open for now, and
    // the handler may run again later to carry out the pick after all.
    std::function<bool(const std::function<void()>& again)> OnChangeAsked;
    // Settings section and path below "\Software\" that the saved selection uses.
    std::string RegKey = "MidiDevices";
    // The initial text stands for a path that was never set; no restore reads it.
    std::string RegPath = "Company\\Program Name";

    // The top-level menu that holds the entries, or null until one is accepted.
    [[nodiscard]] QMenu* BaseMenu() const noexcept { return BaseMenu_.data(); }

    // The operations each kind of device menu fills in.
    [[nodiscard]] virtual std::int32_t CurrentDeviceID() const = 0;
    // Selects a device number in the closed port without opening it.
    virtual void SelectDevice(std::int32_t number) = 0;
    // Asked of the MIDI service anew on every call.
    [[nodiscard]] virtual std::int32_t DeviceCount() const = 0;
    [[nodiscard]] virtual std::string CurrentDeviceName() const = 0;
    // The port's notification handler: input arrived, or a long message sent.
    virtual void SetEventHandler(TPortEvent handler) = 0;
    [[nodiscard]] virtual TPortEvent GetEventHandler() const = 0;
    // Closes the port if it is open, with its messages, and selects no device.
    virtual void CloseDevice() = 0;
    // Closes, selects and opens device number; throws with a one-line message on failure.
    virtual void OpenDevice(std::int32_t number) = 0;
    // The value name of this menu's device in the settings.
    [[nodiscard]] virtual std::string SettingName() const = 0;
    // Accepts only a top-level menu of a QMenuBar while no base menu is set, then builds the
    // entries; anything else is ignored without a word.
    virtual void SetBaseMenu(QMenu* item);
    [[nodiscard]] virtual bool IsDeviceClosed() const = 0;
    // The name of device number as the service describes it now; empty when it cannot.
    [[nodiscard]] virtual std::string DeviceNameAt(std::int32_t number) const = 0;
    // Why the port's latest open failed, in the driver's words; empty when it gave none.
    [[nodiscard]] virtual std::string OpenFailureText() const = 0;
    // The driver's text once the open device has gone; empty while it works.
    [[nodiscard]] virtual std::string DeviceLostText() const = 0;

    // Checks the entry of the open device, or "none" while the port is closed.
    void UpdateChecks();
    // Opens the device that the entry names, found again by that name in the devices present
    // now, unless it is the one open and working.
    void DeviceItemClick(QAction* Sender);
    // What clicking the entry of the device named name (exactly) does, the list taken anew
    // first; false when no entry names it.
    bool ChooseDevice(const std::string& name);

    // The device list as the service has it now: one entry per device present, the marks set
    // from the port. Runs whenever the menu is about to show.
    void RefreshEntries();
    // The devices changed (a driver said so): the entries follow, an open device that is no
    // longer there is closed as gone, and a device lost earlier is opened again once back.
    void DevicesChanged();
    // A driver said a device went away: when it is this menu's, the port is closed and the
    // loss is told (OnTextMessage). True when it was this menu's device.
    bool CheckDeviceLost();
    // The name of a device that went away while open and is opened again once it is back;
    // empty when there is none. Choosing any entry forgets it.
    [[nodiscard]] const std::string& AwaitedDevice() const noexcept { return Awaited_; }
    // Opens the awaited device if it is present now; true when it was opened.
    bool ReopenAwaited();
    // Waits for the device named name (compared as SameDeviceName does) to be there, and
    // opens it then; mapper: the MIDI mapper, as soon as any output exists.
    void AwaitDevice(const std::string& name, bool mapper);
    // The number of the device named name among the devices present now, or -1.
    [[nodiscard]] std::int32_t FindDevice(const std::string& name) const;
    void NoneItemClick(QObject* Sender);
    // Closes the device under the hourglass and reports a failure through OnError.
    void CloseSelected();

    // The device number an entry stands for.
    [[nodiscard]] static std::int32_t Tag(const QAction* entry);
    // The entry's caption as the device names it (the menu's own text escapes "&").
    [[nodiscard]] static std::string Caption(const QAction* entry);

protected:
    void TextMessage(const std::string& text);
    [[nodiscard]] bool MayChange(const std::function<void()>& again);
    void BeforeClose();
    void AfterOpen();
    // What every CloseDevice does around closePort, the kind's own steps: while a device is
    // open, "Closing ..." and OnBeforeClose before them, "Closed ... succesfully." after;
    // then no device is selected.
    void CloseReported(const std::function<void()>& closePort);
    // What every OpenDevice does: closes, selects number, runs openPort, throws when the
    // number was not taken or the port stayed closed, runs startPort if given, then reports.
    void OpenReported(std::int32_t number, const std::function<void()>& openPort,
                      const std::function<void()>& startPort = {});
    // For a kind's destructor: closes with no reports, whatever it throws.
    void CloseSilently() noexcept;
    // A device entry that opens device number when clicked; not yet placed in the menu.
    [[nodiscard]] QAction* NewDeviceEntry(const std::string& caption, std::int32_t number);
    // Whether the list offers the MIDI mapper (before the first device, when there is one).
    [[nodiscard]] virtual bool OffersMapper() const { return false; }

private:
    // Closes a device that went away, tells it, and waits for it to come back.
    void DeviceGone(const std::string& reason);

    QPointer<QMenu> BaseMenu_;
    std::string Awaited_;
    bool AwaitedMapper_ = false;
    // Looks for the awaited device now and then: a server that comes back may not say so.
    QTimer* AwaitTimer_ = nullptr;
};

// What tells one kind of device menu from the other; all else the two kinds do alike.
template <class TPort> struct TDeviceKind
{
    using THandler = std::function<void(TPort* Sender)>;

    // The value name of the menu's device in the settings.
    const char* SettingName;
    // Whether the list offers the MIDI mapper (number -1) while any device exists.
    bool OffersMapper;
    // The number of devices of this kind that the MIDI service has now.
    std::uint32_t (*Count)();
    // The name of device number as the service describes it now; empty when it cannot.
    std::string (*NameAt)(std::int32_t number);
    // The port's notification handler, the one the menu's event handler is.
    THandler TPort::*Handler;
    // The steps after the port opens and before it closes; null when the port has none.
    void (*Start)(TPort& port);
    void (*Stop)(TPort& port);
};

// A device menu over a port of type TPort, which it owns: created closed with no device, it
// lives as long as the menu and is never replaced.
template <class TPort> class TMidiDeviceMenu : public TMidiMenuBase
{
public:
    using TPortHandler = typename TDeviceKind<TPort>::THandler;

    TMidiDeviceMenu(QObject* Owner, const TDeviceKind<TPort>& kind);
    // Closes an open device without reporting it and frees the port.
    ~TMidiDeviceMenu() override;

    [[nodiscard]] TPort* Port() const noexcept { return Port_.get(); }
    [[nodiscard]] const TDeviceKind<TPort>& Kind() const noexcept { return Kind_; }

    [[nodiscard]] std::int32_t CurrentDeviceID() const override;
    void SelectDevice(std::int32_t number) override;
    [[nodiscard]] std::int32_t DeviceCount() const override;
    [[nodiscard]] std::string CurrentDeviceName() const override;
    void SetEventHandler(TPortEvent handler) override;
    [[nodiscard]] TPortEvent GetEventHandler() const override;
    void CloseDevice() override;
    void OpenDevice(std::int32_t number) override;
    [[nodiscard]] std::string SettingName() const override;
    [[nodiscard]] bool IsDeviceClosed() const override;
    [[nodiscard]] std::string DeviceNameAt(std::int32_t number) const override;
    [[nodiscard]] std::string OpenFailureText() const override;
    [[nodiscard]] std::string DeviceLostText() const override;

    // The same handler, typed: what DrainInput is installed with on the input port.
    void SetEventHandler(TPortHandler handler);

protected:
    [[nodiscard]] bool OffersMapper() const override { return Kind_.OffersMapper; }

private:
    const TDeviceKind<TPort>& Kind_;
    std::unique_ptr<TPort> Port_;
};

// Input: "MidiIn", no mapper, the port started after it opens and stopped before it closes,
// its handler OnEventsArrived.
extern const TDeviceKind<TMidiInput> MidiInKind;
// Output: "MidiOut", the mapper listed before the first device, its handler OnLongDone.
extern const TDeviceKind<TMidiOutput> MidiOutKind;

extern template class TMidiDeviceMenu<TMidiInput>;
extern template class TMidiDeviceMenu<TMidiOutput>;

// The input device menu, for receiving.
class TMidiInMenu : public TMidiDeviceMenu<TMidiInput>
{
    Q_OBJECT

public:
    explicit TMidiInMenu(QObject* Owner);
};

// The output device menu, for sending; its list also offers the MIDI mapper.
class TMidiOutMenu : public TMidiDeviceMenu<TMidiOutput>
{
    Q_OBJECT

public:
    explicit TMidiOutMenu(QObject* Owner);
};

// Stores the menu's device name, or "(none)" while its port is closed, as value SettingName in
// section RegKey. Throws ESettingsError when the value cannot be written.
void SaveDeviceSelection(const TMidiMenuBase& menu, TRegIniFile& store);

// Reopens the device whose name the settings under "\Software\" + RegPath hold, through the
// menu's own click handler, so a failure is reported by the menu's OnError. A name that no
// entry carries, "(none)" or an empty name opens nothing and says nothing; errors of the store
// itself are swallowed.
void RestoreDeviceSelection(TMidiMenuBase& menu);
