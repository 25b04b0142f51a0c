// The message list of a pane that holds 64,000 messages (16 MB of dump as 256,000 dump lines):
// how long one reading of the pane takes, and how long the list takes to show its rows and to
// jump to the last one. Run with QT_QPA_PLATFORM=offscreen where there is no display.
#include "HexText.h"
#include "MessageListPanel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTableView>

#include <cstdio>
#include <random>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    constexpr std::size_t Messages = 64000;
    constexpr std::size_t MessageBytes = 262;
    std::vector<std::uint8_t> dump;
    dump.reserve(Messages * MessageBytes);
    std::mt19937 random(16);
    for (std::size_t i = 0; i < Messages; ++i) {
        dump.insert(dump.end(), {0xF0, 0x41, 0x10, 0x42, 0x12});
        const std::size_t first = dump.size();
        while (dump.size() < (i + 1) * MessageBytes - 2)
            dump.push_back(static_cast<std::uint8_t>(random() & 0x7F));
        dump.push_back(AddressDataChecksum(std::span(dump).subspan(first)));
        dump.push_back(0xF7);
    }
    QString text;
    BytesToHexLines(dump, [&text](const std::string& line) {
        text += QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size()));
        text += QLatin1Char('\n');
    });

    QPlainTextEdit pane;
    pane.setPlainText(text);
    TMessageListPanel panel(ListedPane(pane));
    panel.resize(600, 400);

    QElapsedTimer timer;
    timer.start();
    panel.show(); // reads the pane
    QCoreApplication::processEvents();
    const double shown = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    std::printf("pane of %d lines, %d messages: list read and shown in %.0f ms\n",
                pane.document()->blockCount(), panel.Model->MessageCount(), shown);

    timer.restart();
    panel.Refresh();
    std::printf("one more reading of the pane: %.0f ms\n",
                static_cast<double>(timer.nsecsElapsed()) / 1e6);

    timer.restart();
    while (panel.Model->canFetchMore({}))
        panel.Model->fetchMore({});
    panel.View->scrollToBottom();
    panel.View->viewport()->repaint();
    std::printf("all %d rows fetched, scrolled to the last and painted: %.0f ms\n",
                panel.Model->rowCount(), static_cast<double>(timer.nsecsElapsed()) / 1e6);

    timer.restart();
    panel.View->selectAll();
    QCoreApplication::processEvents();
    std::printf("select all 64,000 rows (pane highlight capped): %.0f ms\n",
                static_cast<double>(timer.nsecsElapsed()) / 1e6);
    return 0;
}
