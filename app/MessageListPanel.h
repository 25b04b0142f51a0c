#pragma once

#include "MessageListModel.h"
#include "PaneScan.h"
#include "PlainTextPane.h"

#include <QDockWidget>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QFileDialog;
class QLabel;
class QMainWindow;
class QMenu;
class QPlainTextEdit;
class QStatusBar;
class QTabWidget;
class QTableView;
class QTimer;
class TMidiOutput;
class TRegIniFile;

class TIncomingPane;

// A pane as its message list sees it: its lines, and the places where the list shows what
// is selected in it. The outgoing pane is a text editor, the incoming one a view of bytes.
class TListedPane
{
public:
    using TSpan = std::pair<TTextPlace, TTextPlace>;
    virtual ~TListedPane() = default;

    [[nodiscard]] virtual QWidget& Widget() const = 0;
    [[nodiscard]] virtual const TPaneLines& Lines() const = 0;
    // Marks each span's text with the list's highlight; an empty list takes them all away.
    virtual void SetMarks(const std::vector<TSpan>& spans) = 0;
    [[nodiscard]] virtual bool HasMarks() const = 0;
    // The cursor to place, shown, and the focus to the pane.
    virtual void ShowPlace(const TTextPlace& place) = 0;
    // The pair at each place becomes the byte text of its value, in one edit.
    virtual void ReplacePairs(const std::vector<TTextPlace>& places,
                              const std::vector<std::uint8_t>& values) = 0;
    // The pane's own context menu (Copy, Select All, ...), owned by the caller.
    [[nodiscard]] virtual QMenu* StandardContextMenu(const QPoint& at) = 0;
    // changed runs whenever the pane's text has changed, for as long as context lives.
    virtual void WhenChanged(QObject* context, std::function<void()> changed) = 0;
};

[[nodiscard]] std::unique_ptr<TListedPane> ListedPane(QPlainTextEdit& pane);
[[nodiscard]] std::unique_ptr<TListedPane> ListedPane(TIncomingPane& pane);

// The message list of one pane. It reads the pane's text as Send and Save As read it, and
// reads it again a moment after the pane changes, while it is on screen.
class TMessageListPanel final : public QWidget
{
    Q_OBJECT

public:
    TMessageListPanel(std::unique_ptr<TListedPane> pane, QWidget* parent = nullptr);
    ~TMessageListPanel() override;

    // Reads the pane now.
    void Refresh();
    // The pane changed since the last read.
    [[nodiscard]] bool Stale() const noexcept { return stale_; }

    // The selected rows, in order.
    [[nodiscard]] std::vector<int> SelectedRows() const;
    // The bytes of each selected message as one line of hex text, so that one message stays
    // one message whatever its length; a run of other bytes as one line per status byte.
    [[nodiscard]] QStringList SelectedLines() const;
    // The first pane line under the selected messages that its grid reads as other bytes
    // than it shows, as GridFaultText words it; empty when there is none.
    [[nodiscard]] QString SelectedGridFault() const;
    // Writes the expected checksum over each selected bad one in the pane's text; answers how
    // many it changed.
    int FixSelected();
    // Puts the pane's cursor on the message's first byte and shows it.
    void JumpTo(int row);

    [[nodiscard]] QWidget& Pane() const noexcept { return pane_->Widget(); }
    [[nodiscard]] QMenu* StandardContextMenu(const QPoint& at) const
    {
        return pane_->StandardContextMenu(at);
    }
    // The highlight of the selected messages is in the pane.
    [[nodiscard]] bool PaneMarked() const { return pane_->HasMarks(); }

    TMessageListModel* Model;
    QTableView* View;
    QLabel* Summary;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void PaneChanged();
    void Highlight();

    std::unique_ptr<TListedPane> pane_;
    const TPaneLines& lines_;
    QTimer* refresh_;
    bool stale_ = true;
    bool editing_ = false;
};

// The dock beside the panes with the message lists of both, and their actions. Hidden until
// the user asks for it (F6, its menu, or the context menu of a pane). Opening it widens the
// window by the list's width where the screen has room, and closing gives that width back, so
// the panes keep their size; on a full screen the list takes its share of the window.
class TMessageListDock final : public QDockWidget
{
    Q_OBJECT

public:
    TMessageListDock(QMainWindow& form, QPlainTextEdit& memo, TIncomingPane& input, QStatusBar& bar,
                     QLabel& statusPanel);

    // Where Send selected sends: the output device menu's port.
    std::function<TMidiOutput*()> OutputPort = [] { return nullptr; };

    // The list whose tab is in front.
    [[nodiscard]] TMessageListPanel* Current() const;

    // Opens the list on the tab of the pane that has the focus; closes it with no selection
    // left in either list or pane.
    void Open();
    void Close();
    // Deselects every message of panel's list, and with that the highlight in its pane.
    static void ClearSelection(TMessageListPanel& panel);

    // Whether the list was open and how wide, in the settings section "MessageList". The
    // stored window width already holds an open list, so a restore opens it without growing.
    void SaveState(TRegIniFile& store) const;
    void RestoreState(const TRegIniFile& store);

    void SendSelected();
    void SaveSelected();
    void SaveSelectedTo(const QString& fileName);
    void CopySelected();
    void FixSelected();

    TMessageListPanel* Outgoing;
    TMessageListPanel* Incoming;
    QTabWidget* Tabs;
    QMenu* Messages1;
    QAction* ShowMessages1;
    QAction* SendSelected1;
    QAction* SaveSelected1;
    QAction* CopySelected1;
    QAction* FixChecksums1;
    // The dialog of Save selected, built at its first use.
    QFileDialog* SaveSelectedDlg();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The selected lines, or an empty list and the status line says why.
    [[nodiscard]] QStringList Selection();
    // The list the actions work on: the one whose pane's context menu is open, else the front.
    [[nodiscard]] TMessageListPanel* Target() const;
    // A menu shows the actions on the selection enabled only where they can do something for
    // panel; the keys keep them all, and say on the status line why nothing happened.
    void ShowActionsFor(TMessageListPanel* panel);
    void EnableAllActions();
    void PopUp(QMenu& menu, TMessageListPanel* panel, const QPoint& at);
    [[nodiscard]] int SeparatorWidth() const;
    [[nodiscard]] int WantedWidth() const;

    TStatusBarLine status_;
    QMainWindow& form_;
    QFileDialog* saveSelectedDlg_ = nullptr;
    TMessageListPanel* target_ = nullptr;
    // The width the list asks for when it opens: the user's last, or the stored one.
    int width_;
    // What opening added to the window's width, handed back at the close.
    bool grown_ = false;
    // Where the window stood before opening had to move it left, and where it moved it to.
    QPoint movedFrom_;
    QPoint movedTo_;
    // A width still to be given once the window system has applied the window's new size.
    int pendingWidth_ = 0;
};
