#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <cstdint>

class QLabel;
class QStatusBar;
class QTimer;
class TMyMidiEvent;

// "Receiving: 123,456 bytes, 12 messages" in the status bar while data comes in: a long dump
// takes seconds, and the status line tells of each message only once it is whole. Gone after
// a second without an event; the next burst counts from nothing.
class TReceiveCounter final : public QObject
{
    Q_OBJECT

public:
    TReceiveCounter(QStatusBar& bar, QObject* parent);

    // Every event taken from the input port, as it is taken.
    void Count(const TMyMidiEvent& event);

    [[nodiscard]] std::uint64_t Bytes() const noexcept { return bytes_; }
    [[nodiscard]] std::uint64_t Messages() const noexcept { return messages_; }

private:
    void Draw();
    void End();

    QLabel* text_;
    QTimer* quiet_;
    QElapsedTimer drawn_;
    std::uint64_t bytes_ = 0;
    std::uint64_t messages_ = 0;
};
