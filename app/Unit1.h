#pragma once

#include "AlignLayout.h"
#include "FormWorkbench.h"
#include "Midimenu.h"
#include "MyExtCtrls.h"

#include <QEvent>
#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>

class QAction;
class QFileDialog;
class QFrame;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class TSplashForm;
class TFormWorkbench;
class TDeviceLossNotice;
class TFileDrop;
class TMessageListDock;
class TIdentifyDevices;
class TIncomingPane;
class TRecordToFolder;

// A handler for the device menus' one-line messages: the sender and the text.
using TMenuMessageHandler = std::function<void(QObject* sender, const QString& text)>;

// Module initialisation of the main window's unit: names the program for its settings. Runs
// after GeneralInitialization and before any window exists.
void Unit1Initialization();

// The main window: outgoing pane (SXMemo) and incoming pane (SXInput) split by Splitter1,
// the button row, the status line, and the menu bar.
class TForm1 : public QMainWindow
{
    Q_OBJECT
public:
    // The deferred restore of the stored devices, posted to the window's own queue when it
    // becomes visible so that it runs after everything already queued.
    static constexpr QEvent::Type WMRestoreDevicesEvent =
        static_cast<QEvent::Type>(QEvent::User + 300);

    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Gives the window the design client size (below the menu bar) and position.
    void ApplyDesignPlacement();
    void SetClientSize(int width, int height);
    [[nodiscard]] QSize ClientSize() const;

    // The status line: one text, replaced as a whole by every writer.
    void SetStatusLine(const QString& text);
    [[nodiscard]] QString StatusLine() const;

    // The splash window instance that Help > About shows again.
    void SetSplashWindow(TSplashForm* splash);

    // Device menu messages. OnTextMessage of both menus is MidiMenuTextMessage for the whole
    // run; their OnError is whichever of the two handlers the routing members below hold.
    void MidiMenuTextMessage(QObject* sender, const QString& text);
    virtual void ShowErrorBox(QObject* sender, const QString& text);
    // The device menus report their errors through these: ShowErrorBox from creation until
    // the deferred restore has finished, the status line afterwards.
    TMenuMessageHandler MidiInMenuOnError;
    TMenuMessageHandler MidiOutMenuOnError;

    // Components, named as in the window's design.
    TAlignPanel* Client;
    QFrame* Bevel1;
    QLabel* LMidiOut;
    QLabel* LMidiIn;
    QPushButton* BSend;
    QPushButton* BClear;
    QPushButton* BClearInput;
    TAlignPanel* SplitPanel;
    QPlainTextEdit* SXMemo;
    TMySplitter* Splitter1;
    TIncomingPane* SXInput;
    QStatusBar* PStatusBar;
    QLabel* StatusPanel;
    QMenu* File1;
    QAction* Open1;
    QAction* SaveAs1;
    QAction* SaveInputAs1;
    QAction* Close1;
    QMenu* MidiIn1;
    QMenu* MidiOut1;
    QAction* Pacing1;
    QAction* StopSending1;
    QMenu* Help1;
    QAction* About1;
    // The device menus: they own the ports and fill "Midi &In" and "Midi &Out".
    TMidiInMenu* MidiInMenu;
    TMidiOutMenu* MidiOutMenu;
    // Send, received data and .syx files over the two panes; owns OpenDlg and SaveDlg.
    TFormWorkbench* Workbench;
    TFileDialogRef OpenDlg;
    TFileDialogRef SaveDlg;
    TFileDialogRef SaveInputDlg;
    // The message lists of both panes in a dock, hidden at first.
    TMessageListDock* MessageList;
    // Midi In > Record to folder...
    TRecordToFolder* RecordToFolder;
    TIdentifyDevices* IdentifyDevices;

signals:
    // The window has closed and its shut-down steps have run: the program ends.
    void Closed();

protected:
    // Step 7b of start-up: the device menus reopen their stored devices here (input, then
    // output).
    virtual void RestoreDeviceSelections();
    // Shut-down: the device menus close their ports here (input, then output).
    virtual void CloseDevices();

    // Placement and device selections are stored here before the ports close.
    virtual void SaveSettings();

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    // Event handlers, named after component and event.
    void FormCreate();
    void FormShow();
    void FormResize();
    void FormClose();
    void WMRestoreDevices();
    void Splitter1Moved(QObject* sender);
    void SXMemoKeyDown(int key, Qt::KeyboardModifiers shift);
    void SXInputKeyDown(int key, Qt::KeyboardModifiers shift);
    void BClearClick();
    void BClearInputClick();
    void Close1Click();
    void About1Click();
    // Sending the outgoing pane plugs in here.
    void BSendClick();
    // Midi Out > Pacing: the pause and the rate cap of the selected output, kept by its name.
    void Pacing1Click();
    // Midi Out > Stop sending, and Esc: ends a running Send with nothing left open.
    void StopSending1Click();
    // Asks whether a running Send is to stop; stops it on yes. False: keep sending.
    virtual bool ConfirmStopSending();
    // The answers to closing the window while a Send runs.
    enum class TCloseAnswer
    {
        StopAndClose,
        CloseWhenSent, // once the dump has left whole
        Cancel,        // stay open and keep sending
    };
    virtual TCloseAnswer AskCloseWhileSending();
    // The input port's handler for arriving events.
    void DrainInput();
    // Loading a .syx file into the outgoing pane plugs in here.
    void Open1Click();
    // Saving the outgoing pane to a .syx file plugs in here.
    void SaveAs1Click();
    // File > Save Midi In As: the incoming pane, as Save As saves the outgoing one.
    void SaveInputAs1Click();
    // Files dropped onto the outgoing pane or named at start-up: each is appended as File >
    // Open appends the file chosen in its dialog, in the order given. The first that cannot
    // be loaded ends the run with its message on the status line; the files before it stay.
    // Answers whether every file was loaded.
    bool OpenFiles(const QStringList& fileNames);
    TFileDrop* FileDrop;

private:
    // Tells the status line when an open device goes away.
    std::unique_ptr<TDeviceLossNotice> DeviceLoss;

private:
    // The stored window placement is read here (settings, section "Current"); it runs while
    // the window is being created.
    void RestorePlacement();
    void PostRestoreDevices();
    [[nodiscard]] bool WaitForExposure();
    void EndExposureWait();

    QPointer<TSplashForm> splash_;
    // Records the split as the show or the user's last drag left it.
    void KeepSplit();
    // The least client area that keeps the panes, buttons and menu titles readable.
    void SetMinimumClientSize();

    // The outgoing pane's width as last split, and the least the incoming pane keeps when the
    // window narrows.
    int memoWidth_ = 0;
    int inFloor_ = 10;
    bool exposureWaited_ = false;
    bool closeWhenSent_ = false;
    bool waitingForExposure_ = false;
};
