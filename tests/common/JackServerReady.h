#pragma once

// A JACK server that a test started: ready once jack_lsp, a client of its own, is answered
// with the server's ports (the dummy driver's "system:" ones).
#include <QProcess>
#include <QTest>

inline bool JackServerAnswers(int timeoutMs)
{
    return QTest::qWaitFor(
        [] {
            QProcess lsp;
            lsp.start("jack_lsp", {});
            lsp.waitForFinished(30000);
            return lsp.readAllStandardOutput().contains("system:");
        },
        timeoutMs);
}
