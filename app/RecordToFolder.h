#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QWidget;
class TDumpFolder;
class TMyMidiEvent;

// Midi In > "Record to folder...": while it is checked, every dump that arrives is also
// written to a .syx file of its own in the folder chosen, as soon as it ends (a pause of over
// a second), and the status line names each file. What arrives still goes to the incoming
// pane as ever.
class TRecordToFolder final : public QObject
{
    Q_OBJECT

public:
    TRecordToFolder(QMenu& midiIn, QWidget& window, std::function<void(const QString&)> status);
    ~TRecordToFolder() override;

    // Every event taken from the input port.
    void Take(const TMyMidiEvent& event);
    // Recording into folder without the dialog (what choosing it in the dialog does); an
    // empty folder stops recording, writing the dump under way.
    void RecordTo(const QString& folder);
    [[nodiscard]] bool Recording() const noexcept { return Folder_ != nullptr; }

    QAction* RecordToFolder1;

private:
    void Clicked(bool checked);
    void Poll();
    void Stop();

    QWidget& Window_;
    std::function<void(const QString&)> Status_;
    std::unique_ptr<TDumpFolder> Folder_;
    QTimer Timer_;
    QElapsedTimer Clock_;
};
