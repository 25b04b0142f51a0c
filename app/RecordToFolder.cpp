/*
 * Feeds the long events of the input port to a dump folder and lets a timer ask it whether a dump
 * has ended and been saved. Folder_ is the recording state: it exists exactly while recording is
 * on, and Take and Poll do nothing without it. The menu, RecordTo and a failed save all end by
 * bringing the action's check mark in line with it.
 */
#include "RecordToFolder.h"

#include "DumpFolder.h"
#include "ErrorText.h"
#include "midshare.h"

#include <QAction>
#include <QFileDialog>
#include <QMenu>

namespace {

// The pause that ends a dump, and how often it is looked for.
constexpr int GapMs = 1000;
// With a gap of 1000 ms and a look every 50 ms, a dump is noticed as ended roughly 1000 to 1050 ms
// after its last bytes.
constexpr int PollMs = 50;

} // namespace

TRecordToFolder::TRecordToFolder(QMenu& midiIn, QWidget& window,
                                 std::function<void(const QString&)> status)
    : QObject(&window), Window_(window), Status_(std::move(status))
{
    midiIn.addSeparator();
    RecordToFolder1 = midiIn.addAction(QStringLiteral("Record to folder..."));
    RecordToFolder1->setObjectName(QStringLiteral("RecordToFolder1"));
    RecordToFolder1->setCheckable(true);
    // triggered comes from the user's click and not from setChecked, so the setChecked calls below
    // cannot lead back into Clicked.
    connect(RecordToFolder1, &QAction::triggered, this, [this](bool checked) { Clicked(checked); });
    Timer_.setInterval(PollMs);
    connect(&Timer_, &QTimer::timeout, this, [this] { Poll(); });
    // Never restarted, so the times given to Take and to Poll can be compared.
    Clock_.start();
}

TRecordToFolder::~TRecordToFolder() = default;

void TRecordToFolder::Clicked(bool checked)
{
    if (!checked) {
        RecordTo({});
        return;
    }
    const QString folder =
        QFileDialog::getExistingDirectory(&Window_, QStringLiteral("Record to folder"));
    // A cancelled dialog gives an empty folder, which leads to Stop and clears the check mark the
    // click has just set.
    RecordTo(folder);
}

void TRecordToFolder::RecordTo(const QString& folder)
{
    if (folder.isEmpty()) {
        Stop();
        return;
    }
    try {
        Folder_ = std::make_unique<TDumpFolder>(folder, GapMs);
        Timer_.start();
        Status_(QStringLiteral("Recording each dump to a file of its own in ") + folder);
    } catch (...) {
        Folder_.reset();
        Status_(CurrentErrorText());
    }
    RecordToFolder1->setChecked(Recording());
}

void TRecordToFolder::Take(const TMyMidiEvent& event)
{
    if (Folder_ && event.LongLength > 0)
        Folder_->Take(event.LongData, event.LongLength, Clock_.elapsed());
}

void TRecordToFolder::Poll()
{
    if (!Folder_)
        return;
    try {
        if (const QString path = Folder_->Poll(Clock_.elapsed()); !path.isEmpty())
            Status_(path + QStringLiteral(" was saved succesfully."));
    } catch (...) {
        // A folder that went away or filled up: recording ends with its reason; what arrived
        // is still in the incoming pane.
        const QString text = CurrentErrorText();
        Timer_.stop();
        Folder_.reset();
        RecordToFolder1->setChecked(false);
        Status_(text);
    }
}

void TRecordToFolder::Stop()
{
    Timer_.stop();
    if (Folder_) {
        try {
            if (const QString path = Folder_->Flush(); !path.isEmpty())
                Status_(path + QStringLiteral(" was saved succesfully."));
        } catch (...) {
            Status_(CurrentErrorText());
        }
    }
    // Reached after a failed Flush too, so recording ends either way.
    Folder_.reset();
    RecordToFolder1->setChecked(false);
}
