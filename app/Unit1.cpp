#include "Unit1.h"

#include "DeviceLossNotice.h"

#include "AccessibleNames.h"
#include "DesktopFiles.h"

#include "DesignFont.h"
#include "FormWorkbench.h"
#include "General.h"
#include "IdentifyDevices.h"
#include "IncomingPane.h"
#include "MessageListPanel.h"
#include "PacingDialog.h"
#include "PacingStore.h"
#include "PaneEdit.h"
#include "PaneFont.h"
#include "ProgramKey.h"
#include "RecordToFolder.h"
#include "RegIniFile.h"
#include "SendMonitor.h"
#include "Splash.h"
#include "StatusPanel.h"
#include "VCLUtil.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QStatusBar>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace {

// The smallest panes that still show a few columns of pairs and a few lines each: opening the
// message list, or narrowing the window, stops there.
constexpr int MinPaneWidth = 120;
constexpr int MinPaneHeight = 80;

QPlainTextEdit* MakePane(const QString& name)
{
    auto* pane = new TPaneEdit;
    pane->setObjectName(name);
    // Fixed pitch: the pairs of every line stand in the same columns, and a dump line wraps
    // at a space into rows of equal length, never inside a pair.
    pane->setFont(PaneFont());
    pane->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    pane->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    pane->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pane->setTabChangesFocus(true);
    return pane;
}

QPushButton* MakeButton(QWidget* parent, const QString& name, const QString& caption)
{
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    button->resize(81, 25);
    return button;
}

QLabel* MakeLabel(QWidget* parent, const QString& name, const QString& caption, QRect bounds)
{
    auto* label = new QLabel(caption, parent);
    label->setObjectName(name);
    label->setGeometry(bounds);
    return label;
}

} // namespace

void Unit1Initialization()
{
    ProgramName = ProgramTitle;
}

TForm1::TForm1(QWidget* parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    setFont(DesignFont());

    Client = new TAlignPanel(this);
    Client->setObjectName(QStringLiteral("Client"));
    setCentralWidget(Client);

    Bevel1 = new QFrame;
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameShape(QFrame::HLine);
    Bevel1->setFrameShadow(QFrame::Sunken);
    Bevel1->resize(465, 2);
    Client->InsertControl(Bevel1, TAlign::Top);

    LMidiOut = MakeLabel(Client, QStringLiteral("LMidiOut"), QStringLiteral("Midi Out"),
                         QRect(7, 7, 185, 13));
    LMidiIn = MakeLabel(Client, QStringLiteral("LMidiIn"), QStringLiteral("Midi In"),
                        QRect(198, 7, 260, 13));
    BSend = MakeButton(Client, QStringLiteral("BSend"), QStringLiteral("Send (F4)"));
    BClear = MakeButton(Client, QStringLiteral("BClear"), QStringLiteral("Clear Out"));
    BClearInput = MakeButton(Client, QStringLiteral("BClearInput"), QStringLiteral("Clear In"));

    SplitPanel = new TAlignPanel(Client);
    SplitPanel->setObjectName(QStringLiteral("SplitPanel"));
    SplitPanel->setGeometry(7, 20, 451, 205);
    SXMemo = MakePane(QStringLiteral("SXMemo"));
    SXMemo->resize(185, 205);
    SplitPanel->InsertControl(SXMemo, TAlign::Left);
    Splitter1 = new TMySplitter(SplitPanel, TAlign::Left);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    SplitPanel->SetControlWidth(Splitter1, 6);
    Splitter1->MinSize = 10;
    Splitter1->SetBeveled(false);
    Splitter1->ResizeWhileDrag = true;
    Splitter1->OnMoved = [this](QObject* sender) {
        KeepSplit();
        Splitter1Moved(sender);
    };
    // Read-only, and it keeps bytes: a capture costs its size, not its text.
    SXInput = new TIncomingPane;
    SXInput->setObjectName(QStringLiteral("SXInput"));
    SplitPanel->InsertControl(SXInput, TAlign::Client);

    PStatusBar = new QStatusBar;
    PStatusBar->setObjectName(QStringLiteral("PStatusBar"));
    PStatusBar->setSizeGripEnabled(true);
    PStatusBar->setFixedHeight(19);
    StatusPanel = new TStatusPanel;
    StatusPanel->setObjectName(QStringLiteral("StatusPanel"));
    PStatusBar->addWidget(StatusPanel, 1);
    Client->InsertControl(PStatusBar, TAlign::Bottom);

    setTabOrder(BSend, BClear);
    setTabOrder(BClear, BClearInput);
    setTabOrder(BClearInput, SXInput);
    setTabOrder(SXInput, SXMemo);

    File1 = menuBar()->addMenu(QStringLiteral("&File"));
    Open1 = File1->addAction(QStringLiteral("&Open"));
    SaveAs1 = File1->addAction(QStringLiteral("&Save As"));
    SaveInputAs1 = File1->addAction(QStringLiteral("Save &Midi In As..."));
    SaveInputAs1->setObjectName(QStringLiteral("SaveInputAs1"));
    Close1 = File1->addAction(QStringLiteral("&Close"));
    MidiIn1 = menuBar()->addMenu(QStringLiteral("Midi &In"));
    MidiOut1 = menuBar()->addMenu(QStringLiteral("Midi &Out"));
    Help1 = menuBar()->addMenu(QStringLiteral("&Help"));
    About1 = Help1->addAction(QStringLiteral("&About"));
    File1->setObjectName(QStringLiteral("File1"));
    MidiIn1->setObjectName(QStringLiteral("MidiIn1"));
    MidiOut1->setObjectName(QStringLiteral("MidiOut1"));
    Help1->setObjectName(QStringLiteral("Help1"));

    // The device menus list the devices present while the window is built. Their reports go
    // to the status line for the whole run; their errors follow the routing members.
    MidiInMenu = new TMidiInMenu(this);
    MidiInMenu->setObjectName(QStringLiteral("MidiInMenu"));
    MidiOutMenu = new TMidiOutMenu(this);
    MidiOutMenu->setObjectName(QStringLiteral("MidiOutMenu"));
    for (TMidiMenuBase* menu :
         {static_cast<TMidiMenuBase*>(MidiInMenu), static_cast<TMidiMenuBase*>(MidiOutMenu)}) {
        menu->OnTextMessage = [this](QObject* sender, const QString& text) {
            MidiMenuTextMessage(sender, text);
        };
    }
    MidiInMenu->OnError = [this](QObject* sender, const QString& text) {
        if (MidiInMenuOnError)
            MidiInMenuOnError(sender, text);
    };
    MidiOutMenu->OnError = [this](QObject* sender, const QString& text) {
        if (MidiOutMenuOnError)
            MidiOutMenuOnError(sender, text);
    };
    MidiInMenu->SetBaseMenu(MidiIn1);
    MidiOutMenu->SetBaseMenu(MidiOut1);

    connect(BSend, &QPushButton::clicked, this, [this] { BSendClick(); });
    connect(BClear, &QPushButton::clicked, this, [this] { BClearClick(); });
    connect(BClearInput, &QPushButton::clicked, this, [this] { BClearInputClick(); });
    connect(Open1, &QAction::triggered, this, [this] { Open1Click(); });
    connect(SaveAs1, &QAction::triggered, this, [this] { SaveAs1Click(); });
    connect(SaveInputAs1, &QAction::triggered, this, [this] { SaveInputAs1Click(); });
    connect(Close1, &QAction::triggered, this, [this] { Close1Click(); });
    connect(About1, &QAction::triggered, this, [this] { About1Click(); });
    Workbench = new TFormWorkbench(*this, *SXMemo, *SXInput, *PStatusBar, *StatusPanel);
    // Below the devices: how the selected one is paced, and the end of a running Send.
    MidiOut1->addSeparator();
    Pacing1 = MidiOut1->addAction(QStringLiteral("&Pacing..."));
    Pacing1->setObjectName(QStringLiteral("Pacing1"));
    StopSending1 = MidiOut1->addAction(QStringLiteral("&Stop sending"));
    StopSending1->setObjectName(QStringLiteral("StopSending1"));
    StopSending1->setShortcut(Qt::Key_Escape);
    StopSending1->setShortcutContext(Qt::WindowShortcut);
    StopSending1->setEnabled(false);
    // A menu's actions work as shortcuts only while they are in the window too.
    addAction(StopSending1);
    IdentifyDevices = new TIdentifyDevices(*MidiOut1, *this, *MidiInMenu, *MidiOutMenu,
                                           [this](const QString& text) { SetStatusLine(text); });
    connect(Pacing1, &QAction::triggered, this, [this] { Pacing1Click(); });
    connect(StopSending1, &QAction::triggered, this, [this] { StopSending1Click(); });
    connect(Workbench->Sends, &TSendMonitor::RunningChanged, StopSending1, &QAction::setEnabled);
    connect(Workbench->Sends, &TSendMonitor::RunningChanged, IdentifyDevices,
            &TIdentifyDevices::SendRunning);
    // Another Midi Out, or none, while a dump is on its way: asked first, or done once it has
    // left.
    MidiOutMenu->OnChangeAsked = [this](const std::function<void()>& again) {
        if (!Workbench->Sends->Running() || ConfirmStopSending())
            return true;
        Workbench->Sends->WhenDone([this, again] { QTimer::singleShot(0, this, again); });
        return false;
    };
    DeviceLoss = std::make_unique<TDeviceLossNotice>(
        [this](const QString& text) {
            // A menu whose device it was closes it and names it; the text alone only when no
            // menu has told of a loss already (the news may come twice: from the device and
            // from the device list).
            const bool in = MidiInMenu->CheckDeviceLost();
            const bool out = MidiOutMenu->CheckDeviceLost();
            if (!in && !out && MidiInMenu->AwaitedDevice().empty() &&
                MidiOutMenu->AwaitedDevice().empty())
                SetStatusLine(text);
            // A Send on its way says how far it got, after the loss itself.
            Workbench->FollowSend();
        },
        [this] {
            MidiInMenu->DevicesChanged();
            MidiOutMenu->DevicesChanged();
            Workbench->FollowSend();
        });
    OpenDlg = Workbench->OpenDlg;
    SaveDlg = Workbench->SaveDlg;
    SaveInputDlg = Workbench->SaveInputDlg;
    MessageList = new TMessageListDock(*this, *SXMemo, *SXInput, *PStatusBar, *StatusPanel);
    MessageList->OutputPort = [this] { return MidiOutMenu->Port(); };
    // Its commands get a menu of their own, before Help, like every other command of the window.
    menuBar()->insertMenu(Help1->menuAction(), MessageList->Messages1);
    RecordToFolder =
        new TRecordToFolder(*MidiIn1, *this, [this](const QString& text) { SetStatusLine(text); });
    Workbench->OnEventTaken = [this](const TMyMidiEvent& event) { RecordToFolder->Take(event); };
    SXMemo->installEventFilter(this);
    SXInput->installEventFilter(this);
    Client->OnResize = [this] { FormResize(); };
    // The panes keep their own editing keys (Ctrl+A, C, V, X, Z); these do not clash with them.
    Open1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    SaveAs1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    SaveInputAs1->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    Close1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    FileDrop = new TFileDrop(*SXMemo, [this](const QStringList& files) { OpenFiles(files); });
    SetAccessibleNames(*this);
    SetMinimumClientSize();

    ApplyDesignPlacement();
    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::ApplyDesignPlacement()
{
    move(192, 108);
    SetClientSize(465, 283);
}

void TForm1::SetMinimumClientSize()
{
    // Both panes keep a readable size, the three buttons and the menu titles their whole
    // captions. The list, when open, adds its own minimum beside this.
    const int buttons = 7 + BSend->width() + 7 + BClear->width() + 7 + BClearInput->width() + 7;
    const int panes = 7 + MinPaneWidth + Splitter1->width() + MinPaneWidth + 7;
    const int height =
        21 + LMidiIn->height() + MinPaneHeight + BSend->height() + PStatusBar->height();
    Client->setMinimumSize(std::max({buttons, panes, menuBar()->sizeHint().width()}), height);
}

void TForm1::KeepSplit()
{
    memoWidth_ = SXMemo->width();
    const int room = SplitPanel->width() - Splitter1->width();
    inFloor_ = std::clamp(room - memoWidth_, Splitter1->MinSize, MinPaneWidth);
}

void TForm1::SetClientSize(int width, int height)
{
    // The client area lies below the menu bar; the window is that much higher.
    resize(width, height + menuBar()->sizeHint().height());
}

QSize TForm1::ClientSize() const
{
    return Client->size();
}

void TForm1::SetStatusLine(const QString& text)
{
    StatusPanel->setText(text);
}

QString TForm1::StatusLine() const
{
    return StatusPanel->text();
}

void TForm1::SetSplashWindow(TSplashForm* splash)
{
    splash_ = splash;
}

void TForm1::FormCreate()
{
    setWindowTitle(QStringLiteral("Trevlo"));
    SXMemo->clear();
    SXInput->clear();
    // The input device menu's port gets DrainInput as its arriving-input handler here.
    Workbench->InputPort = [this] { return MidiInMenu->Port(); };
    Workbench->OutputPort = [this] { return MidiOutMenu->Port(); };
    Workbench->AttachInput();
    Workbench->AttachOutput();
    MidiInMenuOnError = [this](QObject* sender, const QString& text) {
        ShowErrorBox(sender, text);
    };
    MidiOutMenuOnError = [this](QObject* sender, const QString& text) {
        ShowErrorBox(sender, text);
    };
    MidiInMenu->RegPath = ProgramRegPath(ProgramName);
    MidiOutMenu->RegPath = ProgramRegPath(ProgramName);
    RestorePlacement();
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // A restore from minimised is the window system's show, not the window becoming visible.
    if (!event->spontaneous())
        FormShow();
}

void TForm1::PostRestoreDevices()
{
    QCoreApplication::postEvent(this, new QEvent(WMRestoreDevicesEvent));
}

bool TForm1::WaitForExposure()
{
    // A window that the window system has not yet put on screen cannot be drawn: the restore
    // comes back once it is exposed, or after a second if that never happens.
    QWindow* const window = windowHandle();
    if (exposureWaited_ || !window || window->isExposed() || isMinimized() || !isVisible())
        return false;
    exposureWaited_ = true;
    waitingForExposure_ = true;
    window->installEventFilter(this);
    QTimer::singleShot(1000, this, [this] { EndExposureWait(); });
    return true;
}

void TForm1::EndExposureWait()
{
    if (!waitingForExposure_)
        return;
    waitingForExposure_ = false;
    if (QWindow* const window = windowHandle())
        window->removeEventFilter(this);
    PostRestoreDevices();
}

void TForm1::FormShow()
{
    SplitPanel->SetControlWidth(SXMemo, ClientSize().width() / 2);
    KeepSplit();
    // The layout pass ran before this show; the labels follow the new split at once.
    Splitter1Moved(this);
    exposureWaited_ = false;
    PostRestoreDevices();
}

bool TForm1::event(QEvent* event)
{
    if (event->type() == WMRestoreDevicesEvent) {
        WMRestoreDevices();
        return true;
    }
    return QMainWindow::event(event);
}

void TForm1::WMRestoreDevices()
{
    if (WaitForExposure())
        return;
    // Opening ports may take a while; the window is drawn first.
    repaint();
    RestoreDeviceSelections();
    MidiInMenuOnError = [this](QObject* sender, const QString& text) {
        MidiMenuTextMessage(sender, text);
    };
    MidiOutMenuOnError = [this](QObject* sender, const QString& text) {
        MidiMenuTextMessage(sender, text);
    };
}

void TForm1::RestoreDeviceSelections()
{
    RestoreDeviceSelection(*MidiInMenu);
    RestoreDeviceSelection(*MidiOutMenu);
}

void TForm1::CloseDevices()
{
    MidiInMenu->CloseSelected();
    MidiOutMenu->CloseSelected();
}

void TForm1::RestorePlacement()
{
    // Settings that cannot be read leave the design placement; the program starts anyway.
    try {
        const TRegIniFile store(ProgramSettingsKey(ProgramName));
        RestoreFormPlacement(this, store, "Current", "", PlacementFlags);
    } catch (const std::exception& error) {
        // No box for it; a user who runs Trevlo from a terminal still learns why.
        qWarning("trevlo: the stored window placement was not applied in full: %s", error.what());
    }
    // Apart from the placement: a hand-edited list entry must not cost the window its place.
    try {
        const TRegIniFile store(ProgramSettingsKey(ProgramName));
        MessageList->RestoreState(store);
    } catch (const std::exception& error) {
        qWarning("trevlo: the message list's stored state was not applied: %s", error.what());
    }
}

void TForm1::SaveSettings()
{
    // The first value that cannot be stored ends the save; closing goes on regardless.
    try {
        TRegIniFile store(ProgramSettingsKey(ProgramName));
        SaveFormPlacement(this, store, "Current", "", PlacementFlags);
        SaveDeviceSelection(*MidiInMenu, store);
        SaveDeviceSelection(*MidiOutMenu, store);
        MessageList->SaveState(store);
    } catch (const std::exception& error) {
        qWarning("trevlo: the settings were not saved in full: %s", error.what());
    }
}

void TForm1::FormResize()
{
    const int cw = Client->width();
    const int ch = Client->height();
    const int h = ch - 21 - BSend->height() - PStatusBar->height() - LMidiIn->height();
    SplitPanel->setGeometry(7, LMidiIn->height() + 7, cw - 14, std::max(0, h));
    // A resize keeps the outgoing pane's width and gives the rest to the incoming pane. Narrowed
    // (or squeezed by the message list), the outgoing pane gives way before the incoming pane
    // drops under a readable width, or under the width the user dragged it to if that was less,
    // and takes its width back when there is room again.
    const int room = SplitPanel->width() - Splitter1->width();
    const int memoWidth = std::max(0, std::min(memoWidth_, room - inFloor_));
    if (SXMemo->width() != memoWidth)
        SplitPanel->SetControlWidth(SXMemo, memoWidth);
    const int t = h + LMidiIn->height() + 14;
    BSend->move(7, t);
    BClear->move(BSend->width() + 14, t);
    BClearInput->move(BSend->width() + BClear->width() + 21, t);
    Splitter1Moved(this);
}

void TForm1::Splitter1Moved(QObject*)
{
    LMidiOut->setGeometry(SplitPanel->x() + SXMemo->x(), 7, SXMemo->width(), LMidiOut->height());
    LMidiIn->setGeometry(SplitPanel->x() + SXInput->x(), 7, SXInput->width(), LMidiIn->height());
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (Workbench->Sends->Running()) {
        switch (AskCloseWhileSending()) {
        case TCloseAnswer::StopAndClose:
            closeWhenSent_ = false;
            Workbench->Sends->Stop();
            break;
        case TCloseAnswer::CloseWhenSent:
            event->ignore();
            if (!closeWhenSent_) {
                closeWhenSent_ = true;
                Workbench->Sends->WhenDone([this] {
                    // Only a dump that has left whole closes the window: after a Stop, a lost
                    // device or a later Cancel the user stays to read what happened.
                    if (!closeWhenSent_ || !Workbench->Sends->LeftWhole()) {
                        closeWhenSent_ = false;
                        return;
                    }
                    QTimer::singleShot(0, this, [this] {
                        // Unless the window was closed some other way meanwhile.
                        if (closeWhenSent_ && isVisible() && !Workbench->Sends->Running())
                            close();
                        closeWhenSent_ = false;
                    });
                });
            }
            return;
        case TCloseAnswer::Cancel:
            closeWhenSent_ = false;
            event->ignore();
            return;
        }
    }
    FormClose();
    QMainWindow::closeEvent(event);
    emit Closed();
}

void TForm1::FormClose()
{
    SaveSettings();
    CloseDevices();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Expose && watched == windowHandle() && waitingForExposure_) {
        // Qt draws the window while it handles this expose; the restore follows it.
        QTimer::singleShot(0, this, [this] { EndExposureWait(); });
    }
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (watched == SXMemo)
            SXMemoKeyDown(key->key(), key->modifiers());
        else if (watched == SXInput)
            SXInputKeyDown(key->key(), key->modifiers());
    }
    // The panes still get every key.
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::SXMemoKeyDown(int key, Qt::KeyboardModifiers)
{
    SetStatusLine(QString());
    if (key == Qt::Key_F4)
        BSend->click();
}

void TForm1::SXInputKeyDown(int, Qt::KeyboardModifiers)
{
    SetStatusLine(QString());
}

void TForm1::BClearClick()
{
    SXMemo->clear();
    // The messages it marked are gone with the text.
    MessageList->ClearSelection(*MessageList->Outgoing);
}

void TForm1::BClearInputClick()
{
    SXInput->clear();
    MessageList->ClearSelection(*MessageList->Incoming);
    // What is lost from here on belongs to the next capture.
    if (TMidiInput* port = MidiInMenu->Port())
        port->RestartLostCount();
}

void TForm1::Close1Click()
{
    close();
}

void TForm1::About1Click()
{
    if (!splash_)
        return;
    splash_->ShowSplash();
    // Escape reaches the window that has the keyboard.
    splash_->activateWindow();
}

bool TForm1::ConfirmStopSending()
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Trevlo"),
                    QStringLiteral("A Sys Ex dump is still being sent (%1 %). Stop it?")
                        .arg(Workbench->Sends->Percent()),
                    QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("StopSendingBox"));
    QPushButton* stop = box.addButton(QStringLiteral("Stop"), QMessageBox::AcceptRole);
    QPushButton* keep = box.addButton(QStringLiteral("Keep sending"), QMessageBox::RejectRole);
    stop->setObjectName(QStringLiteral("StopButton"));
    keep->setObjectName(QStringLiteral("KeepSendingButton"));
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    if (box.clickedButton() != stop)
        return false;
    Workbench->Sends->Stop();
    return true;
}

TForm1::TCloseAnswer TForm1::AskCloseWhileSending()
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Trevlo"),
                    QStringLiteral("A Sys Ex dump is still being sent (%1 %). Close Trevlo?")
                        .arg(Workbench->Sends->Percent()),
                    QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("CloseWhileSendingBox"));
    QPushButton* stop = box.addButton(QStringLiteral("&Stop and close"), QMessageBox::AcceptRole);
    QPushButton* later = box.addButton(QStringLiteral("Close when &sent"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    stop->setObjectName(QStringLiteral("StopAndCloseButton"));
    later->setObjectName(QStringLiteral("CloseWhenSentButton"));
    cancel->setObjectName(QStringLiteral("CancelButton"));
    // Nothing happens to the dump unless the user says so.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    if (box.clickedButton() == stop)
        return TCloseAnswer::StopAndClose;
    if (box.clickedButton() == later)
        return TCloseAnswer::CloseWhenSent;
    return TCloseAnswer::Cancel;
}

void TForm1::Pacing1Click()
{
    TMidiOutput* port = MidiOutMenu->Port();
    if (!port || port->IsClosed()) {
        SetStatusLine(QStringLiteral("You have not selected a midi-out port."));
        return;
    }
    const std::string key = ProgramSettingsKey(ProgramName);
    const std::string device = port->DeviceName();
    TPacingDialog dialog(QString::fromStdString(device), ReadStoredPacing(key, device), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // From the next byte on, also for a Send already on its way.
    port->SetPacing(dialog.Pacing());
    try {
        WriteStoredPacing(key, device, dialog.Pacing());
    } catch (const std::exception& e) {
        SetStatusLine(QString::fromStdString(e.what()));
    }
}

void TForm1::StopSending1Click()
{
    Workbench->Sends->Stop();
}

void TForm1::BSendClick()
{
    Workbench->Send();
}

void TForm1::DrainInput()
{
    Workbench->DrainInput();
}

void TForm1::Open1Click()
{
    Workbench->Open();
}

void TForm1::SaveAs1Click()
{
    Workbench->SaveAs();
}

void TForm1::SaveInputAs1Click()
{
    Workbench->SaveInputAs();
}

bool TForm1::OpenFiles(const QStringList& fileNames)
{
    for (const QString& fileName : fileNames) {
        // As after the Open dialog: a capture is usually saved beside the dump just loaded.
        Workbench->SaveBeside(fileName);
        // The next file's success must not cover this one's failure.
        if (!Workbench->Load(fileName))
            return false;
    }
    return true;
}

void TForm1::MidiMenuTextMessage(QObject*, const QString& text)
{
    SetStatusLine(text);
}

void TForm1::ShowErrorBox(QObject*, const QString& text)
{
    // No parent: the box is centred on the screen, and it waits for the user.
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Trevlo"), text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}
