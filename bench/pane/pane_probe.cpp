// Loaded into a window under test with LD_PRELOAD, so that the same benchmark runs against
// any build of the window, today's included, without a line of it changed. It writes to the
// file named by PANE_PROBE_LOG, one line per event, times in ms of the system's monotonic
// clock (the benchmark's steady clock):
//   <ms> shown <pane> <bytes>   a pane (SXMemo, SXInput) painted, showing that many bytes
//   <ms> status <text>          the status line painted with a new text
//   <ms> dialog                 the Open dialog is up (PANE_PROBE_OPEN names a file)
//   <ms> open                   the dialog was accepted with that file, once the file named
//                               by PANE_PROBE_GO exists
// It only listens to paint events of the panes' viewports and the status line, and reads
// figures that Qt keeps at hand, so the window goes about its work as it would without it.
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextDocument>
#include <QTimer>
#include <QVariant>
#include <QWidget>

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

long long NowMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Bytes a pane shows. The hex text holds three characters a byte and, in a text document,
// one separator a line; a view of its own may tell its bytes through a "byteCount" property
// or its accessible text.
long long ShownBytes(QWidget* pane)
{
    if (auto* edit = qobject_cast<QPlainTextEdit*>(pane)) {
        const QTextDocument* document = edit->document();
        return (document->characterCount() - document->blockCount()) / 3;
    }
    if (const QVariant count = pane->property("byteCount"); count.isValid())
        return count.toLongLong();
    if (QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(pane))
        if (QAccessibleTextInterface* text = accessible->textInterface())
            return text->characterCount() / 3;
    return -1;
}

class TProbe final : public QObject
{
public:
    TProbe() : log_(-1)
    {
        if (const char* path = std::getenv("PANE_PROBE_LOG"))
            log_ = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (const char* open = std::getenv("PANE_PROBE_OPEN"))
            openFile_ = QString::fromLocal8Bit(open);
        if (const char* go = std::getenv("PANE_PROBE_GO"))
            goFile_ = QString::fromLocal8Bit(go);
        qApp->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType())
            Found(static_cast<QWidget*>(watched));
        else if (event->type() == QEvent::Paint)
            Painted(watched);
        return false;
    }

private:
    void Write(const std::string& line)
    {
        if (log_ >= 0)
            (void)!::write(log_, line.data(), line.size());
    }

    void Found(QWidget* widget)
    {
        const QString name = widget->objectName();
        if (name == QLatin1String("SXMemo") || name == QLatin1String("SXInput")) {
            auto* area = qobject_cast<QAbstractScrollArea*>(widget);
            panes_[name == QLatin1String("SXInput")] = widget;
            viewports_[name == QLatin1String("SXInput")] = area ? area->viewport() : widget;
        } else if (name == QLatin1String("StatusPanel")) {
            status_ = qobject_cast<QLabel*>(widget);
        } else if (widget->isWindow() && widget->findChild<QWidget*>(QStringLiteral("SXMemo")) &&
                   !openFile_.isEmpty() && !openStarted_) {
            openStarted_ = true;
            QTimer::singleShot(500, this, [this, window = QPointer<QWidget>(widget)] {
                if (window)
                    StartOpen(window);
            });
        }
        // Once the panes and the status line are known, only their paints are of interest.
        if (panes_[0] && panes_[1] && status_ && (openFile_.isEmpty() || openStarted_)) {
            qApp->removeEventFilter(this);
            for (QWidget* viewport : viewports_)
                viewport->installEventFilter(this);
            status_->installEventFilter(this);
        }
    }

    void Painted(QObject* watched)
    {
        for (int i = 0; i < 2; ++i)
            if (watched == viewports_[i] && panes_[i]) {
                const long long bytes = ShownBytes(panes_[i]);
                if (bytes == shown_[i])
                    return;
                shown_[i] = bytes;
                Write(std::to_string(NowMs()) + (i ? " shown SXInput " : " shown SXMemo ") +
                      std::to_string(bytes) + "\n");
                return;
            }
        if (watched == status_ && status_ && status_->text() != statusText_) {
            statusText_ = status_->text();
            Write(std::to_string(NowMs()) + " status " + statusText_.toStdString() + "\n");
        }
    }

    // File > Open as a user chooses it: the menu entry, then the file in its dialog.
    void StartOpen(QWidget* window)
    {
        QAction* open = nullptr;
        for (QAction* action : window->findChildren<QAction*>())
            if (action->text() == QLatin1String("&Open"))
                open = action;
        if (!open)
            return;
        auto* accept = new QTimer(this);
        accept->setInterval(20);
        connect(accept, &QTimer::timeout, this, [this, accept] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible())
                return;
            if (!dialogShown_) {
                dialogShown_ = true;
                Write(std::to_string(NowMs()) + " dialog\n");
            }
            // The benchmark takes its idle figure with the dialog up, then lets it go on.
            if (!goFile_.isEmpty() && !QFile::exists(goFile_))
                return;
            accept->stop();
            accept->deleteLater();
            // Typed into its name field, as a user would: selectFile waits for the folder's
            // listing, which comes from a thread of its own.
            if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                name->setText(openFile_);
            else
                dialog->selectFile(openFile_);
            Write(std::to_string(NowMs()) + " open\n");
            static_cast<QDialog*>(dialog)->accept(); // QFileDialog's own, as Enter would
        });
        accept->start();
        open->trigger();
    }

    int log_;
    QString openFile_;
    QString goFile_;
    bool openStarted_ = false;
    bool dialogShown_ = false;
    QWidget* panes_[2] = {};
    QWidget* viewports_[2] = {};
    long long shown_[2] = {-1, -1};
    QLabel* status_ = nullptr;
    QString statusText_;
};

void StartProbe()
{
    new TProbe;
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(StartProbe)
