#pragma once

#include "IncomingPane.h"
#include "PlainTextPane.h"
#include "Receiving.h"
#include "Sending.h"
#include "SysExFile.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QFileDialog;
class QPlainTextEdit;
class TFormWorkbench;

// One of the workbench's file dialogs, built at its first use: two dialogs built at start-up
// cost the window a fifth of its start, for a menu entry many sessions never choose.
class TFileDialogRef
{
public:
    using TGet = QFileDialog* (TFormWorkbench::*)();
    TFileDialogRef() = default;
    TFileDialogRef(TFormWorkbench& owner, TGet get) noexcept : owner_(&owner), get_(get) {}

    [[nodiscard]] QFileDialog* Get() const { return (owner_->*get_)(); }
    QFileDialog* operator->() const { return Get(); }
    operator QFileDialog*() const { return Get(); }

private:
    TFormWorkbench* owner_ = nullptr;
    TGet get_ = nullptr;
};
class QLabel;
class QStatusBar;
class QTimer;
class TMidiInput;
class TMidiOutput;
class TReceiveCounter;
class TSendMonitor;

// The output's stored pause and rate, for a .mid that Save As writes: it plays back the way
// Send would put the pane on that output. None for a closed output.
[[nodiscard]] TMidiFileSpacing StoredMidiFileSpacing(const TMidiOutput* output);

// The SysEx workbench of the main window: Send, showing what arrives, and .syx files, over the
// window's two panes and its status line. The window's handlers (BSendClick, DrainInput,
// Open1Click, SaveAs1Click) call it; the ports come from the device menus.
class TFormWorkbench final : public QObject, private TReceiveHost, private TReceivePort
{
    Q_OBJECT

public:
    TFormWorkbench(QWidget& form, QPlainTextEdit& memo, TIncomingPane& input, QStatusBar& bar,
                   QLabel& statusPanel);
    ~TFormWorkbench() override;

    // Where the ports are: the device menus' ports, which live as long as the window.
    std::function<TMidiOutput*()> OutputPort = [] { return nullptr; };
    std::function<TMidiInput*()> InputPort = [] { return nullptr; };

    // Sees every event taken from the input port before it is shown; for measurements.
    std::function<void(const TMyMidiEvent&)> OnEventTaken;

    // Makes DrainInput the input port's handler (and reports events the port had to drop).
    void AttachInput();
    // Makes the running Send follow the output port's done reports.
    void AttachOutput();

    // Sends the outgoing pane line by line.
    void Send();
    // Reports the outcome of the latest Send once its bytes have left or its device went;
    // called when a device went away or the device list changed.
    void FollowSend();
    // The input port's handler: shows every queued event, in slices that let the window
    // breathe under a fast dump; what is left is shown from the event loop.
    void DrainInput();
    // File > Open, File > Save As (the outgoing pane) and File > Save Midi In As (the incoming
    // pane, with the same parse, file writer and texts) through the dialogs.
    void Open();
    void SaveAs();
    void SaveInputAs();
    // The same without a dialog, for a name already chosen.
    // Answers whether the file was loaded (its note, if any, and the success on the status
    // line), or not (the failure there, the pane unchanged).
    bool Load(const QString& fileName);
    void Save(const QString& fileName);
    void SaveInput(const QString& fileName);
    // The save dialogs start in the folder of fileName, whether or not they are built yet.
    void SaveBeside(const QString& fileName);

    // The dialogs of File > Open, File > Save As and File > Save Midi In As. The save dialogs
    // add ".syx" to a name typed without an extension and start where they saved last, also
    // after a restart.
    TFileDialogRef OpenDlg;
    TFileDialogRef SaveDlg;
    TFileDialogRef SaveInputDlg;
    // The Send under way: its progress, its outcome when the last byte has left, Stop.
    TSendMonitor* Sends = nullptr;
    // What has arrived so far, while data comes in.
    TReceiveCounter* Arriving = nullptr;

    [[nodiscard]] TReceiver& Receiver() noexcept { return receiver_; }

private:
    [[nodiscard]] std::uint16_t PendingCount() const override;
    [[nodiscard]] std::unique_ptr<TMyMidiEvent> TakeEvent() override;
    void SetHourGlass(bool on) override;
    void Detach() override;
    void Attach() override;
    void ProcessMessages() override;
    [[nodiscard]] std::uint32_t MsNow() override;

    QFileDialog* OpenDialog();
    QFileDialog* SaveDialog();
    QFileDialog* SaveInputDialog();
    QFileDialog* MakeSaveDialog(const QString& name, const QString& title, const char* folderIdent);
    // The name chosen in a save dialog, its folder remembered; empty when cancelled.
    QString AskSaveName(QFileDialog* dialog, const char* folderIdent);
    void ScheduleDrain();
    void QueueFull();

    QWidget& form_;
    QFileDialog* openDialog_ = nullptr;
    QFileDialog* saveDialog_ = nullptr;
    QFileDialog* saveInputDialog_ = nullptr;
    // Where the other dialog starts once it is built.
    QString openDirectory_;
    QString saveDirectory_;
    TPlainTextPane memo_;
    TIncomingPane& inputPane_;
    TIncomingLines& input_;
    TStatusBarLine status_;
    TReceiver receiver_;
    bool attached_ = false;
    bool draining_ = false;
    bool drainScheduled_ = false;
};
