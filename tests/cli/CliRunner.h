#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <QtGlobal>

#include <csignal>

// Runs the real trevlo-cli executable as a user's shell would, and the file contents the
// tests feed it.

struct TCliResult
{
    int ExitCode = -1;
    bool Finished = false;
    QByteArray Out;
    QByteArray Err;
};

inline QString CliPath()
{
    return QStringLiteral(TREVLO_CLI_PATH);
}

// A file of the test's own in dir, written whole or the test ends there.
inline QString WriteTestFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write the test file %s", qPrintable(file.fileName()));
    return file.fileName();
}

// A file's bytes, or "<missing>" when it cannot be read (a comparison then shows why).
inline QByteArray ReadTestFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Waits generously: a loaded two-core machine running the sanitizer build is slow, and a wait
// that ends early only costs the time it took.
inline TCliResult RunCli(const QStringList& args, const QByteArray& input = {},
                         int timeoutMs = 240000)
{
    QProcess process;
    process.start(CliPath(), args);
    TCliResult result;
    if (!process.waitForStarted(30000))
        return result;
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    result.Finished = process.waitForFinished(timeoutMs);
    if (!result.Finished) {
        process.kill();
        process.waitForFinished(10000);
    }
    result.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.Out = process.readAllStandardOutput();
    result.Err = process.readAllStandardError();
    return result;
}

// A server without real-time scheduling may skip us on a busy machine: that is said in one
// line, with status 1, and then the bytes cannot be judged.
inline bool MissedPeriodsSaid(int exitCode, const QByteArray& err)
{
    if (exitCode != 1 || !err.contains(" of the JACK server w") ||
        !err.contains("data may be lost.") || err.count('\n') != 1)
        return false;
    qWarning("periods were missed, reported, bytes not judged: %s", err.constData());
    return true;
}

// SysEx messages of random lengths (F0, 7-bit data, F7) until the size is reached; the last
// one is cut to fit and still ends in F7. A file of this kind survives any MIDI cable.
inline QByteArray RandomSysExFile(qsizetype size, quint32 seed, int maxMessage = 40000)
{
    QRandomGenerator random(seed);
    QByteArray bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        const qsizetype left = size - bytes.size();
        qsizetype length = 2 + random.bounded(maxMessage - 1);
        if (length > left || left - length < 2)
            length = left;
        if (length < 2) {
            // A single byte left over: make the previous message one byte longer instead.
            bytes.insert(bytes.size() - 1, char(random.bounded(0x80)));
            break;
        }
        bytes.append(char(0xF0));
        for (qsizetype i = 0; i < length - 2; ++i)
            bytes.append(char(random.bounded(0x80)));
        bytes.append(char(0xF7));
    }
    return bytes;
}

// Any bytes at all, with F7 more frequent than chance so that line breaks after F7 happen.
inline QByteArray RandomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, '\0');
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = random.bounded(8) == 0 ? char(0xF7) : char(random.bounded(256));
    return bytes;
}

// Where two byte strings first differ, for a failure message that says what came.
inline QString FirstDifference(const QByteArray& expected, const QByteArray& actual)
{
    const qsizetype n = std::min(expected.size(), actual.size());
    for (qsizetype i = 0; i < n; ++i)
        if (expected[i] != actual[i])
            return QStringLiteral("first difference at byte %1 of %2 (expected %3, got %4)")
                .arg(i)
                .arg(expected.size())
                .arg(quint8(expected[i]), 2, 16, QLatin1Char('0'))
                .arg(quint8(actual[i]), 2, 16, QLatin1Char('0'));
    return QStringLiteral("expected %1 bytes, got %2").arg(expected.size()).arg(actual.size());
}
