#pragma once

#include "MessageListModel.h"
#include "PlainTextPane.h"

#include <QDockWidget>
#include <QWidget>

#include <functional>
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

// The message list of one pane. It reads the pane's text as Send and Save As read it, and
// reads it again a moment after the pane changes, while it is on screen.
class TMessageListPanel final : public QWidget
{
    Q_OBJECT

public:
    TMessageListPanel(QPlainTextEdit& pane, QWidget* parent = nullptr);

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

    [[nodiscard]] QPlainTextEdit& Pane() const noexcept { return pane_; }

    TMessageListModel* Model;
    QTableView* View;
    QLabel* Summary;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void PaneChanged();
    void Highlight();
    [[nodiscard]] int DocumentPosition(const TTextPlace& place) const;

    QPlainTextEdit& pane_;
    TPlainTextPane lines_;
    QTimer* refresh_;
    bool stale_ = true;
    bool editing_ = false;
};

// The dock beside the panes with the message lists of both, and their actions. Hidden until
// the user asks for it (F6, or the context menu of a pane).
class TMessageListDock final : public QDockWidget
{
    Q_OBJECT

public:
    TMessageListDock(QMainWindow& form, QPlainTextEdit& memo, QPlainTextEdit& input,
                     QStatusBar& bar, QLabel& statusPanel);

    // Where Send selected sends: the output device menu's port.
    std::function<TMidiOutput*()> OutputPort = [] { return nullptr; };

    // The list whose tab is in front.
    [[nodiscard]] TMessageListPanel* Current() const;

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

private:
    // The selected lines, or an empty list and the status line says why.
    [[nodiscard]] QStringList Selection();

    TStatusBarLine status_;
    QMainWindow& form_;
    QFileDialog* saveSelectedDlg_ = nullptr;
    bool sized_ = false;
};
