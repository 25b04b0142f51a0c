#include "DesktopFiles.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTimer>
#include <QUrl>

namespace {

// A file: URL with a host names a file on another machine (Qt would make a UNC path of it).
QString LocalPath(const QUrl& url)
{
    const QString host = url.host();
    if (!url.isLocalFile() || !(host.isEmpty() || host == QStringLiteral("localhost")))
        return {};
    const QString path = url.path();
    return path.isEmpty() ? QString() : QDir::cleanPath(path);
}

} // namespace

QStringList DroppedFiles(const QMimeData* data)
{
    QStringList files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls()) {
        const QString path = LocalPath(url);
        if (path.isEmpty())
            return {};
        files.append(path);
    }
    return files;
}

QString CommandLineFile(const QString& argument)
{
    // A path that happens to contain a colon is still a path; only a real file: URL is a URL.
    if (argument.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive))
        return LocalPath(QUrl(argument));
    return QFileInfo(argument).absoluteFilePath();
}

TFileDrop::TFileDrop(QPlainTextEdit& pane, TOpenFiles open) : QObject(&pane), open_(std::move(open))
{
    // The pane's text area is what receives the drag.
    pane.viewport()->installEventFilter(this);
}

bool TFileDrop::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (DroppedFiles(drag->mimeData()).isEmpty())
            break;
        // A copy whatever the source offered: the file stays where it is.
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList files = DroppedFiles(drop->mimeData());
        if (files.isEmpty())
            break;
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        // Loaded once the drag has ended: the source is not held waiting for a large file,
        // and the mouse is released before the hourglass shows.
        QTimer::singleShot(0, this, [this, files] { open_(files); });
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
