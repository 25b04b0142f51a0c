#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

// Pumps the UI thread's events until cond holds or a generous deadline passes; never a
// measure of time, only a guard against hanging.
template <typename Cond> bool WaitFor(Cond cond, int ms = 20000)
{
    QDeadlineTimer deadline(ms);
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}
