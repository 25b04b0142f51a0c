#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

class QMimeData;
class QPlainTextEdit;
class QUrl;

// The local files that a drag carries, in the order the source listed them; empty when it
// carries anything else as well (a web address, text), which the pane then takes as usual.
[[nodiscard]] QStringList DroppedFiles(const QMimeData* data);

// A file named on the command line or by a file manager: a path (made absolute, so that the
// status line names the file as the Open dialog would) or a file: URL. Empty for any other URL.
[[nodiscard]] QString CommandLineFile(const QString& argument);

// Takes drops of files onto a text pane and hands them on, instead of letting the pane insert
// their names as text. Text dragged from elsewhere still goes into the pane.
class TFileDrop final : public QObject
{
public:
    using TOpenFiles = std::function<void(const QStringList& fileNames)>;
    TFileDrop(QPlainTextEdit& pane, TOpenFiles open);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TOpenFiles open_;
};
