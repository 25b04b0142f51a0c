// Wall time of trevlo-cli commands, process start to exit, as a script sees them:
//   query over the Loopback of 1 MB and 16 MB of SysEx (-o FILE): MB/s and bytes lost;
//   hex and unhex of a 16 MB file: MB/s of raw bytes;
//   send to the Loopback and hex of a 128 MB file, send of a 2 GB sparse file (all data
//   bytes without a status, every one skipped) and hex of it: seconds and peak resident
//   memory.
// Run an optimised build; the figures drift with the machine's load.

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

namespace {

QByteArray SysExFile(qsizetype size)
{
    QRandomGenerator random(size);
    QByteArray bytes;
    while (bytes.size() < size) {
        const qsizetype length =
            std::min<qsizetype>(2 + random.bounded(30000), size - bytes.size());
        if (length < 2)
            break;
        bytes += char(0xF0);
        for (qsizetype i = 0; i < length - 2; ++i)
            bytes += char(random.bounded(0x80));
        bytes += char(0xF7);
    }
    return bytes;
}

// Seconds the command took, or a negative number when it failed.
double Run(const QStringList& args, const QString& stdoutFile = {})
{
    QProcess process;
    if (!stdoutFile.isEmpty())
        process.setStandardOutputFile(stdoutFile);
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(TREVLO_CLI_PATH), args);
    if (!process.waitForFinished(600000) || process.exitCode() != 0) {
        std::fprintf(stderr, "failed: %s\n%s", qPrintable(args.join(' ')),
                     process.readAllStandardError().constData());
        return -1;
    }
    return clock.nsecsElapsed() / 1e9;
}

QByteArray Read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qsizetype Lost(const QByteArray& sent, const QByteArray& got)
{
    qsizetype same = 0;
    while (same < std::min(sent.size(), got.size()) && sent[same] == got[same])
        ++same;
    return sent.size() - same;
}

// Runs the command with its output thrown away; answers its seconds and peak resident KB.
// A process started from this one would count this one's peak as its own from the exec on,
// so a small Python process starts it and reads its rusage.
std::pair<double, long> RunMeasured(const QString& tempDir, const QStringList& args)
{
    const QString rssFile = tempDir + QStringLiteral("/rss.txt");
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral("/usr/bin/python3"),
                  QStringList{QStringLiteral(TREVLO_PEAK_RSS_SCRIPT), rssFile,
                              QStringLiteral(TREVLO_CLI_PATH)} +
                      args);
    if (!process.waitForFinished(600000))
        return {-1, -1};
    const double seconds = clock.nsecsElapsed() / 1e9;
    QFile rss(rssFile);
    return {seconds, rss.open(QIODevice::ReadOnly) ? rss.readAll().toLong() : -1};
}

void StreamingFigures(const QTemporaryDir& dir)
{
    const QString big = dir.filePath("stream.syx");
    {
        QFile file(big);
        if (!file.open(QIODevice::WriteOnly))
            return;
        for (int i = 0; i < 8; ++i) {
            const QByteArray part = SysExFile(qsizetype(16) << 20);
            file.write(part);
        }
    }
    const QString sparse = dir.filePath("sparse.syx");
    {
        QFile file(sparse);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(2) << 30))
            return;
    }
    const auto send = RunMeasured(dir.path(), {"send", "--out", "Loopback", big});
    std::printf("send Loopback 128 MB: %6.2f s, peak RSS %ld KB\n", send.first, send.second);
    const auto hex = RunMeasured(dir.path(), {"hex", big});
    std::printf("hex           128 MB: %6.2f s, peak RSS %ld KB\n", hex.first, hex.second);
    const auto zeros = RunMeasured(dir.path(), {"send", "--out", "Loopback", sparse});
    std::printf("send 2 GB sparse file: %6.2f s, peak RSS %ld KB (nothing to send)\n", zeros.first,
                zeros.second);
    const auto hexZeros = RunMeasured(dir.path(), {"hex", sparse});
    std::printf("hex  2 GB sparse file: %6.2f s, peak RSS %ld KB\n", hexZeros.first,
                hexZeros.second);
    QFile::remove(big);
    QFile::remove(sparse);
}

} // namespace

int main()
{
    QTemporaryDir dir;
    const double mb = 1024.0 * 1024.0;
    StreamingFigures(dir);
    for (const qsizetype size : {qsizetype(1) << 20, qsizetype(16) << 20}) {
        const QByteArray bytes = SysExFile(size);
        const QString in = dir.filePath("dump.syx");
        const QString out = dir.filePath("reply.syx");
        QFile file(in);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return 1;
        file.close();
        const double seconds =
            Run({"query", "--out", "Loopback", "--in", "Loopback", "--idle", "200", in, "-o", out});
        // The 200 ms of quiet that ends the capture is part of the wall time; it is taken
        // out of the rate.
        const double busy = seconds - 0.2;
        std::printf("query Loopback %5.1f MB: %6.2f s, %7.1f MB/s round trip, %lld bytes lost\n",
                    bytes.size() / mb, seconds, bytes.size() / mb / busy,
                    static_cast<long long>(Lost(bytes, Read(out))));
    }

    const QByteArray raw = SysExFile(qsizetype(16) << 20);
    const QString syx = dir.filePath("big.syx");
    const QString text = dir.filePath("big.txt");
    const QString back = dir.filePath("back.syx");
    QFile file(syx);
    if (!file.open(QIODevice::WriteOnly) || file.write(raw) != raw.size())
        return 1;
    file.close();
    const double hex = Run({"hex", syx}, text);
    const double unhex = Run({"unhex", text, "-o", back});
    std::printf("hex   16.0 MB: %6.2f s, %7.1f MB/s\n", hex, raw.size() / mb / hex);
    std::printf("unhex 16.0 MB: %6.2f s, %7.1f MB/s, %lld bytes lost\n", unhex,
                raw.size() / mb / unhex, static_cast<long long>(Lost(raw, Read(back))));
    return 0;
}
