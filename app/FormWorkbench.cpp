#include "FormWorkbench.h"

#include "ErrorText.h"
#include "General.h"
#include "MidiIn.h"
#include "MidiOut.h"
#include "MsClock.h"
#include "PacingStore.h"
#include "PortLinks.h"
#include "ProgramKey.h"
#include "ReceiveCounter.h"
#include "SaveFolder.h"
#include "ScreenCursor.h"
#include "SendMonitor.h"
#include "Sending.h"
#include "SysExFile.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QThread>
#include <QTimer>

#include <chrono>

namespace {

constexpr const char* SaveAsFolder = "SaveAs";
constexpr const char* SaveMidiInAsFolder = "SaveMidiInAs";

// "*.*" would hide every file without a dot in its name on this platform.
const QStringList SysExFilters{QStringLiteral("Sys Ex (*.syx)"),
                               QStringLiteral("MIDI file (*.mid *.midi)"),
                               QStringLiteral("All (*)")};

QFileDialog* MakeDialog(QWidget& form, const QString& name, const QString& title,
                        QFileDialog::AcceptMode mode)
{
    auto* dialog = new QFileDialog(&form, title);
    dialog->setObjectName(name);
    dialog->setAcceptMode(mode);
    // A name that does not exist may be typed; Open then says it could not open it.
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters(SysExFilters);
    dialog->selectNameFilter(SysExFilters.first());
    // A name typed without an extension would be hidden by the Sys Ex filter afterwards.
    if (mode == QFileDialog::AcceptSave)
        dialog->setDefaultSuffix(QStringLiteral("syx"));
    return dialog;
}

} // namespace

TMidiFileSpacing StoredMidiFileSpacing(const TMidiOutput* output)
{
    if (!output || output->IsClosed())
        return {};
    const midisvc::OutputPacing pacing =
        ReadStoredPacing(ProgramSettingsKey(ProgramName), output->DeviceName());
    return {pacing.pauseMs, pacing.bytesPerSecond};
}

TFormWorkbench::TFormWorkbench(QWidget& form, QPlainTextEdit& memo, TIncomingPane& input,
                               QStatusBar& bar, QLabel& statusPanel)
    : QObject(&form), OpenDlg(*this, &TFormWorkbench::OpenDialog),
      SaveDlg(*this, &TFormWorkbench::SaveDialog),
      SaveInputDlg(*this, &TFormWorkbench::SaveInputDialog), form_(form), memo_(memo),
      inputPane_(input), input_(input.Lines()), status_(bar, statusPanel),
      receiver_(input_, status_, *this, *this)
{
    // Long events hand their blocks to the pane's store as they come from the port.
    receiver_.Bytes = &input.Bytes();
    Sends = new TSendMonitor(bar, status_, this);
    Sends->OutputPort = [this] { return OutputPort(); };
    Arriving = new TReceiveCounter(bar, this);
}

// The ports' handlers point here; the device menus, and their ports with them, are the window's
// older children and are gone before this object.
TFormWorkbench::~TFormWorkbench() = default;

QFileDialog* TFormWorkbench::OpenDialog()
{
    if (!openDialog_) {
        openDialog_ = MakeDialog(form_, QStringLiteral("OpenDlg"),
                                 QStringLiteral("Open Sys-Ex File"), QFileDialog::AcceptOpen);
        if (!openDirectory_.isEmpty())
            openDialog_->setDirectory(openDirectory_);
    }
    return openDialog_;
}

QFileDialog* TFormWorkbench::SaveDialog()
{
    if (!saveDialog_)
        saveDialog_ = MakeSaveDialog(QStringLiteral("SaveDlg"), QStringLiteral("Save Sys-Ex file"),
                                     SaveAsFolder);
    return saveDialog_;
}

QFileDialog* TFormWorkbench::SaveInputDialog()
{
    if (!saveInputDialog_)
        saveInputDialog_ =
            MakeSaveDialog(QStringLiteral("SaveInputDlg"),
                           QStringLiteral("Save Midi In as Sys-Ex file"), SaveMidiInAsFolder);
    return saveInputDialog_;
}

QFileDialog* TFormWorkbench::MakeSaveDialog(const QString& name, const QString& title,
                                            const char* folderIdent)
{
    QFileDialog* dialog = MakeDialog(form_, name, title, QFileDialog::AcceptSave);
    // Beside the dump opened in this session, else where this dialog saved last time.
    const QString folder = saveDirectory_.isEmpty() ? ReadSaveFolder(folderIdent) : saveDirectory_;
    if (!folder.isEmpty())
        dialog->setDirectory(folder);
    return dialog;
}

void TFormWorkbench::AttachInput()
{
    Attach();
    if (TMidiInput* port = InputPort())
        port->OnQueueFull = [this](TMidiInput*) { QueueFull(); };
}

void TFormWorkbench::AttachOutput()
{
    if (TMidiOutput* port = OutputPort())
        port->OnLongDone = [this](TMidiOutput*) { Sends->LongDone(); };
}

void TFormWorkbench::Send()
{
    TMidiOutput* output = OutputPort();
    // The pacing set for this device last, wherever its number has moved since.
    if (output && !output->IsClosed())
        output->SetPacing(ReadStoredPacing(ProgramSettingsKey(ProgramName), output->DeviceName()));
    Sends->Send(memo_);
}

void TFormWorkbench::FollowSend()
{
    Sends->Follow();
}

void TFormWorkbench::DrainInput()
{
    // The recovery runs the event loop; a continuation queued before it must not re-enter.
    // While a continuation is queued the port's notices leave the work to it, so the event
    // loop gets its turn between slices.
    if (draining_ || drainScheduled_)
        return;
    draining_ = true;
    try {
        if (receiver_.DrainInput())
            ScheduleDrain();
        // "Received ... succesfully." of a later message must not hide that this capture
        // lost events: the loss stays on the status line until Clear In or a new device.
        if (const TMidiInput* port = InputPort(); port && port->LostEvents() > 0)
            QueueFull();
    } catch (...) {
        // A line that could not be appended; what is still queued shows at the next notice.
        status_.SetText(CurrentErrorText());
    }
    draining_ = false;
}

void TFormWorkbench::ScheduleDrain()
{
    if (drainScheduled_)
        return;
    drainScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        drainScheduled_ = false;
        if (attached_)
            DrainInput();
    });
}

void TFormWorkbench::QueueFull()
{
    // The port counts per capture: from the device's opening, or from Clear In.
    const TMidiInput* port = InputPort();
    if (!port)
        return;
    const auto lost = port->LostEvents();
    status_.SetText(
        QStringLiteral("The input queue was full: %1 MIDI %2 lost.")
            .arg(lost)
            .arg(lost == 1 ? QStringLiteral("event was") : QStringLiteral("events were")));
}

void TFormWorkbench::Open()
{
    if (OpenDlg->exec() != QDialog::Accepted || OpenDlg->selectedFiles().isEmpty())
        return;
    // The capture of a dump just loaded is usually saved beside it, and the other way round.
    const QString fileName = OpenDlg->selectedFiles().constFirst();
    SaveBeside(fileName);
    Load(fileName);
}

void TFormWorkbench::SaveBeside(const QString& fileName)
{
    saveDirectory_ = QFileInfo(fileName).absolutePath();
    for (QFileDialog* dialog : {saveDialog_, saveInputDialog_})
        if (dialog)
            dialog->setDirectory(saveDirectory_);
}

void TFormWorkbench::SaveAs()
{
    if (const QString fileName = AskSaveName(SaveDlg, SaveAsFolder); !fileName.isEmpty())
        Save(fileName);
}

void TFormWorkbench::SaveInputAs()
{
    if (const QString fileName = AskSaveName(SaveInputDlg, SaveMidiInAsFolder); !fileName.isEmpty())
        SaveInput(fileName);
}

QString TFormWorkbench::AskSaveName(QFileDialog* dialog, const char* folderIdent)
{
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return {};
    QString fileName = dialog->selectedFiles().constFirst();
    openDirectory_ = QFileInfo(fileName).absolutePath();
    if (openDialog_)
        openDialog_->setDirectory(openDirectory_);
    WriteSaveFolder(folderIdent, openDirectory_);
    return fileName;
}

bool TFormWorkbench::Load(const QString& fileName)
{
    THourGlass hourGlass;
    return LoadSysExFile(fileName, memo_, status_);
}

void TFormWorkbench::Save(const QString& fileName)
{
    THourGlass hourGlass;
    SaveSysExFile(fileName, memo_, status_, StoredMidiFileSpacing(OutputPort()));
}

void TFormWorkbench::SaveInput(const QString& fileName)
{
    THourGlass hourGlass;
    SaveReceivedBytes(fileName, inputPane_.Bytes(), status_, StoredMidiFileSpacing(OutputPort()));
}

std::uint16_t TFormWorkbench::PendingCount() const
{
    const TMidiInput* port = InputPort();
    return port ? port->PendingCount() : 0;
}

std::unique_ptr<TMyMidiEvent> TFormWorkbench::TakeEvent()
{
    TMidiInput* port = InputPort();
    std::unique_ptr<TMyMidiEvent> event = port ? port->TakeEvent() : nullptr;
    if (event)
        Arriving->Count(*event);
    if (event && OnEventTaken)
        OnEventTaken(*event);
    return event;
}

void TFormWorkbench::SetHourGlass(bool on)
{
    SetScreenCursor(on ? TScreenCursor::HourGlass : TScreenCursor::Default);
}

void TFormWorkbench::Detach()
{
    attached_ = false;
    if (TMidiInput* port = InputPort())
        port->OnEventsArrived = nullptr;
}

void TFormWorkbench::Attach()
{
    attached_ = true;
    if (TMidiInput* port = InputPort())
        port->OnEventsArrived = [this](TMidiInput*) { DrainInput(); };
}

void TFormWorkbench::ProcessMessages()
{
    QCoreApplication::processEvents();
    // Waiting for quiet need not spin a core.
    QThread::msleep(2);
}

std::uint32_t TFormWorkbench::MsNow()
{
    return midisvc::MsNow();
}
