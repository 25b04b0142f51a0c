#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTreeWidget;
class TIdentifyRun;
class TMidiMenuBase;
struct TIdentityAnswer;

// The table of who answered the identity request, filled while each output is asked in
// turn; a row's ports can become Midi In and Midi Out.
class TIdentifyDialog final : public QDialog
{
    Q_OBJECT

public:
    // use: takes a row's input and output; status: a line for the window's status line.
    TIdentifyDialog(QWidget* parent, std::function<void(const QString&, const QString&)> use,
                    std::function<void(const QString&)> status, int timeoutMs);
    ~TIdentifyDialog() override;

    // Asks every output anew, the table emptied first.
    void Ask();
    [[nodiscard]] bool Asking() const;

    QLabel* Progress;
    QTreeWidget* Table;
    QPushButton* UseButton;
    QPushButton* CloseButton;

private:
    void Answered(const TIdentityAnswer& answer);
    void Finished();
    void Say(const QString& text);
    void UseClicked();

    std::function<void(const QString&, const QString&)> Use_;
    std::function<void(const QString&)> Status_;
    TIdentifyRun* Run_;
    QStringList Problems_;
};

// Midi Out > "Identify devices...": opens the dialog, which asks at once; taking a row goes
// through the device menus, as if both entries had been clicked.
class TIdentifyDevices final : public QObject
{
    Q_OBJECT

public:
    TIdentifyDevices(QMenu& midiOut, QWidget& window, TMidiMenuBase& in, TMidiMenuBase& out,
                     std::function<void(const QString&)> status);

    // How long each output is given to answer.
    int TimeoutMs = 1000;
    QAction* IdentifyDevices1;
    // The dialog while it is shown (or kept hidden), else null.
    [[nodiscard]] TIdentifyDialog* Dialog() const { return Dialog_.data(); }
    // A request sent beside a running dump could land between its pieces at the same device,
    // so nothing is asked while a Send is on its way.
    void SendRunning(bool running);

private:
    void Clicked();

    QWidget& Window_;
    TMidiMenuBase& In_;
    TMidiMenuBase& Out_;
    std::function<void(const QString&)> Status_;
    QPointer<TIdentifyDialog> Dialog_;
};
