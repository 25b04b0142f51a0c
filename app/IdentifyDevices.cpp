/*
 * Lets the user ask the connected outputs which devices answer an identity request and take one
 * answer as the Midi In and Midi Out ports. A menu entry opens a modeless dialog, which starts a
 * run; the run reports progress, answers, problems and its end through callbacks that fill the
 * table and the progress text. Choosing a row ends the run, closes the dialog and passes the two
 * port names to the device menus. A send that starts meanwhile closes a dialog that is still
 * asking.
 */
#include "IdentifyDevices.h"

#include "Identify.h"
#include "Midimenu.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <utility>

namespace {

// Reads the bytes as UTF-8, the encoding toStdString writes, so a valid port name shown in the
// table goes back to the menus unchanged.
QString Text(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

// Run_ is a child of the dialog, so its callbacks can capture this: the run is deleted along with
// the dialog they point to.
TIdentifyDialog::TIdentifyDialog(QWidget* parent,
                                 std::function<void(const QString&, const QString&)> use,
                                 std::function<void(const QString&)> status, int timeoutMs)
    : QDialog(parent), Use_(std::move(use)), Status_(std::move(status)),
      Run_(new TIdentifyRun(timeoutMs, this))
{
    setWindowTitle(QStringLiteral("Identify devices"));
    setObjectName(QStringLiteral("IdentifyDialog"));
    Progress = new QLabel(this);
    Progress->setObjectName(QStringLiteral("Progress"));
    Progress->setWordWrap(true);
    Table = new QTreeWidget(this);
    Table->setObjectName(QStringLiteral("Table"));
    Table->setRootIsDecorated(false);
    Table->setSelectionMode(QAbstractItemView::SingleSelection);
    Table->setHeaderLabels({QStringLiteral("Output"), QStringLiteral("Input"),
                            QStringLiteral("Device ID"), QStringLiteral("Maker"),
                            QStringLiteral("Maker ID"), QStringLiteral("Family"),
                            QStringLiteral("Member"), QStringLiteral("Version")});
    Table->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    UseButton = new QPushButton(QStringLiteral("Use as Midi In and Midi Out"), this);
    UseButton->setObjectName(QStringLiteral("UseButton"));
    UseButton->setEnabled(false);
    CloseButton = new QPushButton(QStringLiteral("Close"), this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(UseButton);
    buttons->addWidget(CloseButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Progress);
    layout->addWidget(Table);
    layout->addLayout(buttons);
    resize(720, 260);

    connect(Table, &QTreeWidget::itemSelectionChanged, this,
            [this] { UseButton->setEnabled(!Table->selectedItems().isEmpty()); });
    connect(Table, &QTreeWidget::itemDoubleClicked, this, [this] { UseClicked(); });
    connect(UseButton, &QPushButton::clicked, this, [this] { UseClicked(); });
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::reject);
    // Closed while asking: the ports of the run close at once, nothing is left listening.
    connect(this, &QDialog::finished, this, [this] {
        // Closing after a completed run leaves its result on the status line; just a run still
        // going is cancelled and reported as stopped.
        if (!Run_->Running())
            return;
        Run_->Cancel();
        // The status line would still name an output that is no longer being asked.
        if (Status_)
            Status_(QStringLiteral("Identify devices stopped before every output was asked."));
    });

    Run_->OnAsking = [this](const std::string& output) {
        Say(QStringLiteral("Asking %1...").arg(Text(output)));
    };
    Run_->OnAnswer = [this](const TIdentityAnswer& answer) { Answered(answer); };
    Run_->OnProblem = [this](const std::string& problem) { Problems_ << Text(problem); };
    Run_->OnFinished = [this] { Finished(); };
}

TIdentifyDialog::~TIdentifyDialog() = default;

void TIdentifyDialog::Ask()
{
    Table->clear();
    Problems_.clear();
    UseButton->setEnabled(false);
    // When the run does not start, its end is reported from here, so the problems gathered so far
    // are still shown.
    if (!Run_->Start())
        Finished();
}

bool TIdentifyDialog::Asking() const
{
    return Run_->Running();
}

void TIdentifyDialog::Answered(const TIdentityAnswer& answer)
{
    const TIdentityReply& reply = answer.Reply;
    // The cells follow the header labels, and UseClicked reads the port names back from columns 0
    // and 1, so the order must change in all three places together.
    auto* row = new QTreeWidgetItem(
        Table, QStringList{Text(answer.Output), Text(answer.Input), Text(HexByte(reply.DeviceId)),
                           Text(reply.Maker), Text(reply.MakerId), QString::number(reply.Family),
                           QString::number(reply.Member), Text(VersionText(reply))});
    // The first answer is selected at once, which enables the use button through
    // itemSelectionChanged; later answers leave the user's selection alone.
    if (Table->topLevelItemCount() == 1)
        Table->setCurrentItem(row);
}

void TIdentifyDialog::Finished()
{
    // Two answers and one problem P give "2 devices answered. P", with any text about missed input
    // added last.
    const auto count = Run_->Answers().size();
    QString text = count == 0   ? QStringLiteral("No device answered the identity request.")
                   : count == 1 ? QStringLiteral("1 device answered.")
                                : QStringLiteral("%1 devices answered.").arg(count);
    // What kept a port from being asked, or an answer from being heard, stays in view: it
    // may be why nothing answered.
    for (const QString& problem : std::as_const(Problems_))
        text += ' ' + problem;
    if (const std::string missed = Run_->MissedText(); !missed.empty())
        text += ' ' + Text(missed);
    Say(text);
}

void TIdentifyDialog::Say(const QString& text)
{
    Progress->setText(text);
    if (Status_)
        Status_(text);
}

void TIdentifyDialog::UseClicked()
{
    const QTreeWidgetItem* row = Table->currentItem();
    if (!row)
        return;
    // Both names are copied before the dialog closes, because the row belongs to the table and
    // goes with it.
    const QString output = row->text(0);
    const QString input = row->text(1);
    // The run's own ports go first: the menus then open these ones while no other is on them.
    Run_->Cancel();
    const auto use = Use_; // the dialog may be gone once closed
    accept();
    if (use)
        use(input, output);
}

TIdentifyDevices::TIdentifyDevices(QMenu& midiOut, QWidget& window, TMidiMenuBase& in,
                                   TMidiMenuBase& out, std::function<void(const QString&)> status)
    : QObject(&window), Window_(window), In_(in), Out_(out), Status_(std::move(status))
{
    IdentifyDevices1 = midiOut.addAction(QStringLiteral("Identify devices..."));
    IdentifyDevices1->setObjectName(QStringLiteral("IdentifyDevices1"));
    connect(IdentifyDevices1, &QAction::triggered, this, [this] { Clicked(); });
}

// Asking and sending both use the outputs, so the entry is disabled during a send. Rejecting the
// dialog cancels its run through the finished handler; a dialog that merely shows results stays
// open.
void TIdentifyDevices::SendRunning(bool running)
{
    IdentifyDevices1->setEnabled(!running);
    if (running && Dialog_ && Dialog_->Asking())
        Dialog_->reject();
}

void TIdentifyDevices::Clicked()
{
    if (!Dialog_) {
        Dialog_ = new TIdentifyDialog(
            &Window_,
            [this](const QString& input, const QString& output) {
                // Each menu tells what it opened, or why it could not, as a click does.
                if (!In_.ChooseDevice(input.toStdString()) && Status_)
                    Status_(input + " could not be opened: it is no longer listed.");
                // The output is tried even when the input could not be opened.
                if (!Out_.ChooseDevice(output.toStdString()) && Status_)
                    Status_(output + " could not be opened: it is no longer listed.");
            },
            Status_, TimeoutMs);
        // Closing deletes the dialog, so Dialog_ must read as null afterwards for the next click
        // to build a new one.
        Dialog_->setAttribute(Qt::WA_DeleteOnClose);
    }
    Dialog_->show();
    Dialog_->raise();
    // A click during a run just brings the dialog forward; once the run is over, a click clears
    // the table and asks again.
    if (!Dialog_->Asking())
        Dialog_->Ask();
}
