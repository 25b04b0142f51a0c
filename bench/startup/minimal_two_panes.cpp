// The anchor of bench_startup: the least a Qt Widgets program with two text panes does before
// its window is on the screen.
#include <QApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Two panes"));
    auto* layout = new QHBoxLayout(&window);
    layout->addWidget(new QPlainTextEdit(&window));
    layout->addWidget(new QPlainTextEdit(&window));
    window.resize(465, 283);
    window.show();
    return QApplication::exec();
}
