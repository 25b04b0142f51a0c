// A window that drags the files named on its command line, in that order, as a file manager
// does: pressing the mouse in it starts the drag. Prints the drop's outcome and stays until it
// is ended: the target fetches the dropped data from the source after the drop, and a source
// that has already quit leaves it with nothing.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

class TDragSource final : public QWidget
{
public:
    explicit TDragSource(QList<QUrl> urls) : urls_(std::move(urls))
    {
        setWindowTitle(QStringLiteral("drag source"));
    }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls(urls_);
        drag->setMimeData(data);
        const Qt::DropAction result = drag->exec(Qt::CopyAction | Qt::MoveAction);
        std::printf("drop %s\n", result == Qt::IgnoreAction ? "refused" : "accepted");
        std::fflush(stdout);
    }

private:
    QList<QUrl> urls_;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QList<QUrl> urls;
    for (const QString& path : QApplication::arguments().mid(1))
        urls.append(QUrl::fromLocalFile(path));
    TDragSource source(urls);
    source.setGeometry(0, 0, 150, 100);
    source.show();
    // Never left behind by a test that failed to end it.
    QTimer::singleShot(120000, &app, &QApplication::quit);
    std::printf("ready\n");
    std::fflush(stdout);
    return QApplication::exec();
}
