// The anchor of bench_pane: the least a Qt program with a main window and two text panes
// costs. Given a .syx file, it shows the file's dump lines in its left pane the quickest way
// the standard editor offers (one insertion, undo off), which is the floor for any pane that
// stays a QPlainTextEdit.
//   minimal_pane_window [FILE.syx]
#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTimer>

namespace {

QString DumpLines(const QByteArray& bytes)
{
    static const char Digits[] = "0123456789ABCDEF";
    QString text;
    text.reserve(bytes.size() * 3 + bytes.size() / 84 + 1);
    int inLine = 0;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        text += QLatin1Char(Digits[b >> 4]);
        text += QLatin1Char(Digits[b & 15]);
        text += QLatin1Char(' ');
        if (b == 0xF7 || ++inLine == 84) {
            text += QLatin1Char('\n');
            inLine = 0;
        }
    }
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Two panes"));
    auto* central = new QWidget;
    auto* layout = new QHBoxLayout(central);
    auto* memo = new QPlainTextEdit;
    auto* input = new QPlainTextEdit;
    memo->setObjectName(QStringLiteral("SXMemo"));
    input->setObjectName(QStringLiteral("SXInput"));
    layout->addWidget(memo);
    layout->addWidget(input);
    window.setCentralWidget(central);
    window.resize(465, 283);
    window.show();
    const QString file = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (!file.isEmpty())
        QTimer::singleShot(0, memo, [memo, file] {
            QFile in(file);
            if (!in.open(QIODevice::ReadOnly))
                return;
            memo->setUndoRedoEnabled(false);
            QTextCursor(memo->document()).insertText(DumpLines(in.readAll()));
            memo->setUndoRedoEnabled(true);
        });
    return QApplication::exec();
}
