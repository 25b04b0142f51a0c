// trevlo-cli as a user runs it: the real executable, real files, the built-in Loopback.

#include "CliRunner.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs trevlo-cli with input written into a pipe on its standard input and answers, beside
// the usual result, its peak resident memory in KB as the kernel counted it for the process.
struct TCliMeasured
{
    // Status, standard output and standard error as seen through the wrapper script that starts
    // the CLI, so comparing ExitCode with the CLI's own status relies on the wrapper passing it
    // on.
    TCliResult Result;
    // Stays -1 when the wrapper did not start or its result file cannot be opened; a file whose
    // text is no number gives 0, because toLong() answers 0 on failure.
    long PeakRssKb = -1;
};

// Starts a Python wrapper that gets rssPath, the CLI's path and then the CLI's own arguments. The
// wrapper leaves the memory figure in rssPath, apart from the output streams, so Out and Err can
// still be compared exactly.
TCliMeasured RunCliMeasured(const QStringList& args, const QByteArray& input,
                            const QString& rssPath)
{
    TCliMeasured measured;
    QProcess process;
    process.start(
        QStringLiteral("/usr/bin/python3"),
        QStringList{QStringLiteral(TREVLO_CLI_TEST_DIR "/peak_rss.py"), rssPath, CliPath()} + args);
    if (!process.waitForStarted(30000))
        return measured;
    if (!input.isEmpty())
        process.write(input);
    // QProcess closes the pipe only after the buffered input has been written. Without the close,
    // a command reading "-" would wait for more input and not come to its end.
    process.closeWriteChannel();
    // This wait also moves the data: it feeds the pending input into the pipe and collects both
    // output streams, so input larger than the pipe's buffer does not block the two processes
    // against each other.
    measured.Result.Finished = process.waitForFinished(240000);
    // -1 marks a process that died of a signal, which no real exit status can be mistaken for.
    measured.Result.ExitCode =
        process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    measured.Result.Out = process.readAllStandardOutput();
    measured.Result.Err = process.readAllStandardError();
    // Read only after the wait above, since the figure is a peak and is final only once the
    // process has ended.
    QFile rss(rssPath);
    if (rss.open(QIODevice::ReadOnly))
        measured.PeakRssKb = rss.readAll().toLong();
    return measured;
}

} // namespace

// QTest runs the private slots in the order they are declared and calls a test once for each row
// of the _data slot of the same name. Each test starts the CLI as a separate process and judges it
// by exit status, streams and files. The tests share nothing but one folder, where many file names
// are used again, so a test that reads or misses an output file must first make sure that no
// earlier row left one there.
class TestCli : public QObject
{
    Q_OBJECT

private:
    // Deleted with everything in it when the test object goes, so tests need to remove only files
    // that are very large or that would mislead a later row.
    QTemporaryDir Dir_;

    // Only builds the path and creates nothing, which is why it also serves for files that must be
    // absent.
    QString PathOf(const QString& name) const { return Dir_.filePath(name); }

    QString WriteFile(const QString& name, const QByteArray& bytes) const
    {
        return WriteTestFile(Dir_, name, bytes);
    }
    static QByteArray ReadFile(const QString& path) { return ReadTestFile(path); }

    // script(1) runs the command on a pseudo-terminal of its own; what is written to its input
    // is typed on that terminal, so \x03 is a real Ctrl-C for the foreground process group.
    // It runs the command through $SHELL -c, and a shell that stays as the CLI's parent is in
    // that group too and dies of the Ctrl-C (dash does, bash does not), which script reports
    // as 130 whatever the CLI did: exec leaves the CLI alone on the terminal.
    static void StartOnTerminal(QProcess& terminal, const QStringList& args)
    {
        // script takes the whole command as one string, so the path and every argument are quoted
        // one by one to survive the shell as separate words, an empty argument included.
        QString command = "exec " + ShellQuoted(CliPath());
        for (const QString& arg : args)
            command += ' ' + ShellQuoted(arg);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Fixes the shell that script uses, whatever the user's login shell is, so that exec and
        // the quoting below mean the same everywhere.
        environment.insert("SHELL", "/bin/sh");
        terminal.setProcessEnvironment(environment);
        // -e makes script end with the command's own status, which the callers compare; -q leaves
        // out its start and end messages and -f flushes after each write, so progress can be
        // watched while the command runs. The typescript itself goes to /dev/null.
        terminal.start("script", {"-q", "-e", "-f", "-c", command, "/dev/null"});
    }

    // Inside single quotes the shell treats every character literally except the quote itself, so
    // each quote closes the string, adds an escaped quote and opens it again: it's becomes
    // 'it'\''s'. The text is taken by value because replace() changes it in place.
    static QString ShellQuoted(QString text) { return '\'' + text.replace('\'', "'\\''") + '\''; }

private slots:
    // QTest calls this before the other slots and skips them all if it fails, so a missing
    // executable shows up once, with its path, and not as a failure of every test.
    void initTestCase()
    {
        QVERIFY(Dir_.isValid());
        QVERIFY2(QFile::exists(CliPath()), qPrintable(CliPath()));
    }

    void versionAndHelp()
    {
        const TCliResult version = RunCli({"--version"});
        QCOMPARE(version.ExitCode, 0);
        // An exact comparison: this text has to change together with the version the executable
        // carries.
        QCOMPARE(version.Out, QByteArray("trevlo-cli 1.0.1.16\n"));
        QVERIFY(version.Err.isEmpty());

        const TCliResult help = RunCli({"--help"});
        QCOMPARE(help.ExitCode, 0);
        // Only the synopsis of query is pinned; the rest of the help text may change without
        // touching this test.
        QVERIFY(help.Out.contains("trevlo-cli query --out PORT --in PORT"));
        QVERIFY(help.Err.isEmpty());
    }

    // The version line is read back from the executable's own version block: a copy without
    // the block has no version to tell.
    void versionComesFromTheExecutable()
    {
        const QString copy = PathOf("trevlo-cli-without-version");
        QProcess objcopy;
        // With a separate output name objcopy leaves the tested executable as it is and writes the
        // stripped one to the temporary folder.
        objcopy.start("objcopy", {"--remove-section", ".trevlo_version", CliPath(), copy});
        QVERIFY(objcopy.waitForFinished(60000));
        QCOMPARE(objcopy.exitCode(), 0);
        QProcess process;
        process.start(copy, {"--version"});
        QVERIFY(process.waitForFinished(60000));
        // The copy must still start and answer with the fallback text, so the absence of the block
        // is handled and is not an error that stops the program.
        QCOMPARE(process.readAllStandardOutput(),
                 QByteArray("trevlo-cli (no version information)\n"));
    }

    // On a terminal send redraws one progress line and Ctrl-C stops it where it is; into a
    // pipe it writes nothing at all (the other tests check an empty standard error).
    void progressOnATerminalAndCtrlC()
    {
        // Two messages of three bytes each: after the first, 3 of 6 bytes are out, which is the
        // 50% the loop below waits for.
        const QString file = WriteFile("two-messages.syx", QByteArray::fromHex("F001F7F002F7"));
        QProcess terminal;
        // The delay of 600000 ms is ten minutes, far beyond the 120 s deadline below, so the
        // command is certain to be between the two messages when Ctrl-C comes.
        StartOnTerminal(terminal, {"send", "--out", "Loopback", "--delay", "600000", file});
        QVERIFY(terminal.waitForStarted(30000));
        QByteArray screen;
        QDeadlineTimer deadline(120000);
        // Output arrives in pieces that may split the progress line, so it is collected and
        // searched as a whole. The state check ends the loop early if the command exits, so that
        // the check below reports what was on the screen.
        while (!screen.contains("Sent 3 of 6 bytes (50%)") && !deadline.hasExpired() &&
               terminal.state() == QProcess::Running) {
            terminal.waitForReadyRead(1000);
            screen += terminal.readAllStandardOutput();
        }
        // The carriage return in front is the point here: it shows that the line is redrawn from
        // its start and not added as a new one.
        QVERIFY2(screen.contains("\rSent 3 of 6 bytes (50%)"), screen.constData());
        terminal.write("\x03");
        QVERIFY(terminal.waitForFinished(60000));
        screen += terminal.readAllStandardOutput();
        // 130 is 128 + 2, the number of SIGINT, and reaches this process through script's -e.
        QVERIFY2(terminal.exitCode() == 130, qPrintable(QString("exit status %1 after: %2")
                                                            .arg(terminal.exitCode())
                                                            .arg(QString::fromLatin1(screen))));
        QVERIFY2(screen.contains("trevlo-cli: Interrupted: 3 of 6 bytes were sent."),
                 screen.constData());
        // The second message must not slip out while the command is stopping.
        QVERIFY2(!screen.contains("Sent 6 of 6"), screen.constData());
    }

    void progressLineEndsAtTheTotal()
    {
        const QByteArray bytes = RandomSysExFile(300000, 3);
        const QString file = WriteFile("progress.syx", bytes);
        QProcess terminal;
        StartOnTerminal(terminal, {"send", "--out", "Loopback", file});
        QVERIFY(terminal.waitForFinished(120000));
        const QByteArray screen = terminal.readAllStandardOutput();
        QCOMPARE(terminal.exitCode(), 0);
        const QByteArray last = "Sent 300000 of 300000 bytes (100%)";
        // The last redraw ends with the escape sequence that erases to the end of the line, which
        // clears what a longer line may have left. trimmed() takes off the line end after it but
        // not the sequence, since ESC is no white space.
        QVERIFY2(screen.contains("\r" + last) && screen.trimmed().endsWith("\x1b[K"),
                 screen.constData());
    }

    void listShowsTheLoopbackAndTheMapper()
    {
        const TCliResult list = RunCli({"list"});
        QCOMPARE(list.ExitCode, 0);
        // Splitting first makes contains() compare whole lines, so the column spacing and the
        // absence of any further text after the name are tested too.
        const QList<QByteArray> lines = list.Out.split('\n');
        QVERIFY2(lines.contains("in  0  Loopback"), list.Out.constData());
        QVERIFY2(lines.contains("out 0  Loopback"), list.Out.constData());
        // The mapper is recognised by its number, -1, among the outputs; its name is left open.
        bool mapper = false;
        for (const QByteArray& line : lines)
            mapper = mapper || line.startsWith("out -1  ");
        QVERIFY2(mapper, list.Out.constData());
    }

    // Every failure: the right exit status, one line on standard error, nothing on standard
    // output, and no file written where none was asked for.
    void errorsGiveOneLineAndTheirStatus_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");

        // Only the path is made. No test may create this file, or the rows that need it to be
        // absent would fail.
        const QString missing = PathOf("missing.syx");
        const QString folder = Dir_.path();
        const QString good = WriteFile("good.syx", QByteArray::fromHex("F07E7F0601F7"));
        const QString text = WriteFile("good.txt", "F0 7E 7F 06 01 F7\n");

        // The rows from here on are mistakes in the command line and end with status 2. Where they
        // name a port it is number 0, which exists, so that only the mistake itself can be the
        // cause.
        QTest::addRow("no command") << QStringList{} << 2 << "no command given";
        QTest::addRow("unknown command") << QStringList{"frobnicate"} << 2 << "unknown command";
        QTest::addRow("unknown option") << QStringList{"--frob"} << 2 << "unknown option";
        QTest::addRow("option of another command")
            << QStringList{"send", "--out", "0", "--idle", "5", good} << 2
            << "unknown option \"--idle\" for send";
        QTest::addRow("send without --out") << QStringList{"send", good} << 2 << "send needs --out";
        QTest::addRow("send without data")
            << QStringList{"send", "--out", "0"} << 2 << "needs --hex TEXT or at least one file";
        QTest::addRow("send with hex and files")
            << QStringList{"send", "--out", "0", "--hex", "F0 F7", good} << 2
            << "either --hex or files";
        QTest::addRow("stdin twice")
            << QStringList{"send", "--out", "0", "-", "-"} << 2 << "only once";
        QTest::addRow("value missing")
            << QStringList{"send", "--out", "0", good, "--delay"} << 2 << "--delay needs a value";
        // A number with a unit behind it is refused as a whole and is not read as 5.
        QTest::addRow("delay not a number")
            << QStringList{"send", "--out", "0", "--delay", "5ms", good} << 2
            << "--delay needs a number of milliseconds";
        QTest::addRow("negative idle")
            << QStringList{"receive", "--in", "0", "--idle=-1"} << 2 << "--idle needs a number";
        // Zero is out of range for the timeout although fractions are allowed: the row with
        // nothing arriving passes 0.5.
        QTest::addRow("zero timeout") << QStringList{"receive", "--in", "0", "--timeout", "0"} << 2
                                      << "--timeout needs a number of seconds";
        QTest::addRow("zero count")
            << QStringList{"receive", "--in", "0", "--count", "0"} << 2 << "--count needs a number";
        QTest::addRow("option twice")
            << QStringList{"receive", "--in", "0", "--in", "0"} << 2 << "--in is given twice";
        QTest::addRow("receive with a file")
            << QStringList{"receive", "--in", "0", good} << 2 << "receive takes no file arguments";
        QTest::addRow("query without --in")
            << QStringList{"query", "--out", "0", "--hex", "F0 F7"} << 2 << "query needs --in";
        QTest::addRow("hex without file") << QStringList{"hex"} << 2 << "exactly one file";
        QTest::addRow("hex with two files")
            << QStringList{"hex", good, good} << 2 << "exactly one file";
        QTest::addRow("unhex without -o") << QStringList{"unhex", text} << 2 << "unhex needs -o";

        // From here on the command line is well formed and the failure comes from ports or files,
        // which gives status 1.
        QTest::addRow("output port name unknown")
            << QStringList{"send", "--out", "No Such Synth", "--hex", "F0 F7"} << 1
            << "There is no MIDI output port named \"No Such Synth\"";
        // The timeout only limits how long the command could run if the port were found after all.
        QTest::addRow("input port number unknown")
            << QStringList{"receive", "--in", "99", "--timeout", "1"} << 1
            << "There is no MIDI input port number 99";
        // -1 is a valid number for --out, as the query rows with the mapper show, but not for
        // --in.
        QTest::addRow("mapper is no input")
            << QStringList{"receive", "--in", "-1", "--timeout", "1"} << 1
            << "There is no MIDI input port number -1";
        // Names an output file on purpose: the test function checks after each row that never.syx
        // does not exist, so a capture that received nothing must not leave an empty file.
        QTest::addRow("receive with nothing arriving")
            << QStringList{"receive", "--in", "Loopback",         "--timeout",
                           "0.5",     "-o",   PathOf("never.syx")}
            << 1 << "Nothing was received.";
        // The first file is good, so this shows that one bad file among several is enough for the
        // failure and is the one named.
        QTest::addRow("send missing file")
            << QStringList{"send", "--out", "Loopback", good, missing} << 1
            << "Could not open " + missing;
        QTest::addRow("hex missing file")
            << QStringList{"hex", missing} << 1 << "Could not open " + missing;
        // The path exists here but cannot be read as a file, which is a different case from a
        // missing one with the same message.
        QTest::addRow("hex of a folder")
            << QStringList{"hex", folder} << 1 << "Could not open " + folder;
        QTest::addRow("unhex missing file")
            << QStringList{"unhex", missing, "-o", PathOf("never.syx")} << 1
            << "Could not open " + missing;
        QTest::addRow("unhex into a missing folder")
            << QStringList{"unhex", text, "-o", PathOf("no/such/folder/out.syx")} << 1
            << "Could not open " + PathOf("no/such/folder/out.syx");
        QTest::addRow("query into a folder")
            << QStringList{"query", "--out", "0", "--in", "0", "--hex", "F0 F7", "-o", folder} << 1
            << "Could not open " + folder;

        if (::geteuid() != 0) {
            // Permissions mean nothing to root; the folder rows stand in for it there.
            const QString locked = WriteFile("locked.syx", QByteArray::fromHex("F001F7"));
            // Takes away every permission bit, the owner's read bit too, so opening fails for an
            // ordinary user. The temporary folder can still be cleaned up, because deleting
            // depends on the folder's permissions and not on the file's.
            QFile::setPermissions(locked, QFileDevice::Permissions{});
            QTest::addRow("unreadable file")
                << QStringList{"hex", locked} << 1 << "Could not open " + locked;
        }
    }

    void errorsGiveOneLineAndTheirStatus()
    {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, message);

        const TCliResult result = RunCli(args, {}, 60000);
        QVERIFY(result.Finished);
        QCOMPARE(result.ExitCode, status);
        QVERIFY2(result.Out.isEmpty(), result.Out.constData());
        const QString err = QString::fromLocal8Bit(result.Err);
        // A single newline that is also the last character means exactly one complete line; two
        // messages, or one without its line end, both fail.
        QVERIFY2(err.startsWith("trevlo-cli: ") && err.endsWith('\n') && err.count('\n') == 1,
                 qPrintable("not one line: " + err));
        QVERIFY2(err.contains(message), qPrintable("expected \"" + message + "\", got: " + err));
        // Checked in every row, although only the rows for an empty capture and a missing unhex
        // input name this file.
        QVERIFY(!QFile::exists(PathOf("never.syx")));
    }

    // The reply of the Loopback is what was sent, in the incoming pane's form.
    void queryPrintsTheReplyAsDumpLines_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("expected");

        // In this form a SysEx line keeps the space after its last byte, before the newline, while
        // the lines of short messages below end without one. The expected texts depend on that
        // difference.
        QTest::addRow("identity request")
            << QStringList{"query",    "--out", "Loopback",         "--in",
                           "Loopback", "--hex", "F0 7E 7F 06 01 F7"}
            << QByteArray("F0 7E 7F 06 01 F7 \n");
        // Port names are matched without regard to case or spaces, and the hex text may be in
        // lower case with commas between the bytes.
        QTest::addRow("names in other case and spacing")
            << QStringList{"query",    "--out", "LOOP back",        "--in",
                           "loopBACK", "--hex", "f0,7e,7f,06,01,f7"}
            << QByteArray("F0 7E 7F 06 01 F7 \n");
        QTest::addRow("options written with =")
            << QStringList{"query", "--out=Loopback", "--in=Loopback", "--idle=200",
                           "--hex=F0 01 F7"}
            << QByteArray("F0 01 F7 \n");
        // The value -1 must be taken as the value of --out and not as another option. What goes to
        // the mapper arrives at the Loopback.
        QTest::addRow("numbers and the mapper")
            << QStringList{"query", "--out", "-1", "--in", "0", "--hex", "F0 01 F7"}
            << QByteArray("F0 01 F7 \n");
        // Blank lines, CR LF and trailing white space add no bytes. A short message is printed
        // with three bytes, so the two bytes C0 05 appear as C0 05 00; this padding belongs to the
        // dump lines only, as the raw output in the FIFO test keeps C0 05.
        QTest::addRow("one message per line, short ones too")
            << QStringList{"query",
                           "--out",
                           "0",
                           "--in",
                           "0",
                           "--hex",
                           "90 3C 7F\n\nC0 05\r\nF0 41 10 42 12 F7\n  \t"}
            << QByteArray("90 3C 7F\nC0 05 00\nF0 41 10 42 12 F7 \n");
        // A line break in the text does not end a message: the four bytes of the first line and
        // the two of the second come back as one SysEx of six on one line.
        QTest::addRow("a SysEx over two lines ends with a short line")
            << QStringList{"query", "--out", "0", "--in", "0", "--hex", "F0 01 02 03\n04 F7"}
            << QByteArray("F0 01 02 03 04 F7 \n");
        // Both messages are in the data to send, but the capture ends with the first, so the
        // second must not be printed.
        QTest::addRow("count stops after the first message")
            << QStringList{"query", "--out", "0",
                           "--in",  "0",     "--count",
                           "1",     "--hex", "F0 01 F7 F0 02 F7"}
            << QByteArray("F0 01 F7 \n");
        // Pauses of 100 ms between messages must not be mistaken for the end of the reply: all
        // three messages are expected.
        QTest::addRow("delay between messages")
            << QStringList{"query", "--out", "0",
                           "--in",  "0",     "--delay",
                           "100",   "--hex", "F0 01 F7\nF0 02 F7\nF0 03 F7"}
            << QByteArray("F0 01 F7 \nF0 02 F7 \nF0 03 F7 \n");
    }

    void queryPrintsTheReplyAsDumpLines()
    {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, expected);

        const TCliResult result = RunCli(args);
        // QVERIFY2 in place of QCOMPARE puts the command's own error text into the failure report.
        QVERIFY2(result.ExitCode == 0, result.Err.constData());
        QCOMPARE(result.Out, expected);
        QVERIFY2(result.Err.isEmpty(), result.Err.constData());
    }

    // Nothing is lost although only sixteen buffers circulate between the port and the driver.
    void queryFileComesBackByteForByte_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addRow("64 KB") << qsizetype(64 * 1024);
        // 16777216 bytes in all, spread over many messages, so that buffers have to be used again
        // and again.
        QTest::addRow("16 MB") << qsizetype(16 * 1024 * 1024);
    }

    void queryFileComesBackByteForByte()
    {
        QFETCH(qsizetype, size);
        const QByteArray bytes = RandomSysExFile(size, quint32(size));
        const QString in = WriteFile("dump.syx", bytes);
        const QString out = PathOf("reply.syx");
        // Other rows and tests write reply.syx too; without this an old file could pass for the
        // reply of this run.
        QFile::remove(out);

        const TCliResult result =
            RunCli({"query", "--out", "Loopback", "--in", "Loopback", in, "-o", out});
        QVERIFY2(result.ExitCode == 0, result.Err.constData());
        QVERIFY(result.Out.isEmpty());
        const QByteArray reply = ReadFile(out);
        // Reports where the two differ first, which is of more use than a comparison that prints
        // megabytes of binary data.
        QVERIFY2(reply == bytes, qPrintable(FirstDifference(bytes, reply)));
    }

    // "-" reads the dump from standard input, "-o -" writes the raw reply to standard output.
    void queryThroughStandardInputAndOutput()
    {
        const QByteArray bytes = RandomSysExFile(100000, 11);
        const TCliResult result =
            RunCli({"query", "--out", "Loopback", "--in", "Loopback", "-", "-o", "-"}, bytes);
        QVERIFY2(result.ExitCode == 0, result.Err.constData());
        // With -o the output is the raw bytes, so it is compared with the input directly and not
        // with dump lines.
        QVERIFY2(result.Out == bytes, qPrintable(FirstDifference(bytes, result.Out)));
    }

    void queryWithNoReplyFailsAndWritesNothing()
    {
        // Active sensing goes out, but an input does not pass it on: nothing comes back.
        const QString out = PathOf("no-reply.syx");
        // The sending itself succeeds; the failure comes from the reply that is still missing
        // after half a second, which also means that the output file must not be created
        // beforehand.
        const TCliResult result = RunCli(
            {"query", "--out", "0", "--in", "0", "--timeout", "0.5", "--hex", "FE", "-o", out});
        QCOMPARE(result.ExitCode, 1);
        QCOMPARE(result.Err, QByteArray("trevlo-cli: No reply was received.\n"));
        QVERIFY(!QFile::exists(out));
    }

    void hexAndUnhexAreInverse_data()
    {
        QTest::addColumn<qsizetype>("size");
        // 83, 84 and 85 lie around the 84 bytes that fill one dump line, 0 is the empty file and 1
        // << 20 is 1 MiB. The loop variable has to be a qsizetype because a value streamed into a
        // row must have exactly the type of its column.
        for (const qsizetype size : {0, 1, 83, 84, 85, 1000, 65536, 1 << 20})
            QTest::addRow("%lld bytes", static_cast<long long>(size)) << size;
    }

    void hexAndUnhexAreInverse()
    {
        QFETCH(qsizetype, size);
        // Arbitrary bytes, not well-formed MIDI: hex and unhex must carry any content, including
        // an F0 without its F7 and stray F7s.
        const QByteArray bytes = RandomBytes(size, quint32(size) + 7);
        const QString file = WriteFile("random.syx", bytes);

        const TCliResult hex = RunCli({"hex", file});
        QVERIFY2(hex.ExitCode == 0, hex.Err.constData());
        // Each byte takes three characters, two digits and a space, so a full line of 84 bytes has
        // 252. The split also yields an empty piece after the last newline, which passes.
        for (const QByteArray& line : hex.Out.split('\n'))
            QVERIFY2(line.size() <= 252, line.constData());

        // From a file and from standard input.
        const QString text = WriteFile("random.txt", hex.Out);
        const QString back = PathOf("back.syx");
        const TCliResult unhex = RunCli({"unhex", text, "-o", back});
        QVERIFY2(unhex.ExitCode == 0, unhex.Err.constData());
        QByteArray result = ReadFile(back);
        QVERIFY2(result == bytes, qPrintable(FirstDifference(bytes, result)));

        // No input file is named here, so unhex reads standard input, just as it does for "-".
        const TCliResult piped = RunCli({"unhex", "-o", "-"}, hex.Out);
        QVERIFY2(piped.ExitCode == 0, piped.Err.constData());
        QVERIFY2(piped.Out == bytes, qPrintable(FirstDifference(bytes, piped.Out)));
    }

    // The dump lines of the file form, line breaks after F7 and after 84 bytes.
    void hexPrintsDumpLines()
    {
        // The first message has 11 bytes and the second 3, both far below 84, so each line break
        // here comes from an F7. fromHex() ignores the space in the text.
        const QString file =
            WriteFile("two.syx", QByteArray::fromHex("F0411042124000 7F0041F7F043F7"));
        const TCliResult hex = RunCli({"hex", file});
        QCOMPARE(hex.ExitCode, 0);
        QCOMPARE(hex.Out, QByteArray("F0 41 10 42 12 40 00 7F 00 41 F7 \nF0 43 F7 \n"));
    }

    // Text as people write it: the parse rules of the outgoing pane, and a line longer than the
    // pane's line buffer keeps every byte.
    void unhexFollowsThePaneRules()
    {
        QByteArray longLine;
        QByteArray longBytes;
        // Builds 1500 groups of three characters, a line of 4500, together with the bytes it
        // stands for. The values run from 00 to 7F over and over, and padding to two digits keeps
        // every pair on the grid: 5 becomes "05".
        for (int i = 0; i < 1500; ++i) {
            longLine += QByteArray::number(i % 128, 16).rightJustified(2, '0') + ' ';
            longBytes += char(i % 128);
        }
        const QByteArray text = "f0,7e;7f\r\n\nF0 XY 7E\nF0 7\n" + longLine + "\n F0 7E\nF7";
        const TCliResult unhex = RunCli({"unhex", "-", "-o", "-"}, text);
        QCOMPARE(unhex.ExitCode, 0);
        QCOMPARE(unhex.Out, QByteArray::fromHex("F07E7F F07E F0") + longBytes + char(0xF7));
        // One warning for the whole text: it gives the place of the first fault and the number of
        // lines affected, and the status stays 0.
        QCOMPARE(unhex.Err, QByteArray("trevlo-cli: warning: line 3, column 4 holds \"X\" where a "
                                       "hex digit belongs (3 lines are off the grid): read as the "
                                       "grid reads it, as Save As does.\n"));
    }

    // Hex text that its grid would read as other bytes than it shows: send and query refuse
    // it whole, before anything goes out; unhex reads it as Save As does and says so once.
    void hexTextOffTheGrid_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("sent");  // what arrives at the Loopback; empty: refused
        QTest::addColumn<QByteArray>("fault"); // where, as both say it
        QTest::addColumn<QByteArray>("unhexed");
        QTest::addColumn<QByteArray>("more"); // unhex's count of such lines, when above one
        // The nine bytes that the rows with text on the grid must yield, both on the wire and from
        // unhex.
        const QByteArray yamaha = QByteArray::fromHex("F043104C00007E00F7");
        QTest::addRow("a dump line") << QByteArray("F0 43 10 4C 00 00 7E 00 F7 ") << yamaha
                                     << QByteArray() << yamaha << QByteArray();
        // The no-break space is two bytes in UTF-8 but one character, so it fills exactly one
        // separator column. The literal is split after it because a hex escape takes in all the
        // hex digits that follow, and the 00 would otherwise become part of it.
        QTest::addRow("lower case, other separators, CR LF")
            << QByteArray("f0,43;10\t4c\xC2\xA0"
                          "00 00 7e 00 f7 \r\n")
            << yamaha << QByteArray() << yamaha << QByteArray();
        // The grid takes columns 1-2, 4-5, 7-8 and so on, and skips every third. From
        // F043104C00007E00F7 it therefore picks F0, 31, 4C, 00, 7E and 0F: bytes that look valid
        // but are not the ones shown.
        QTest::addRow("typed without spaces")
            << QByteArray("F043104C00007E00F7") << QByteArray()
            << QByteArray("line 1, column 3 holds hex digit \"4\" where a separator belongs")
            << QByteArray::fromHex("F0314C007E0F") << QByteArray();
        // The space in column 6 falls on a separator by chance. The pairs read are F0, 31, 04, 00,
        // 07 and 00, and the final 7 in column 19 has no partner and is dropped.
        QTest::addRow("one space")
            << QByteArray("F0431 04C00007E00F7") << QByteArray()
            << QByteArray("line 1, column 3 holds hex digit \"4\" where a separator belongs")
            << QByteArray::fromHex("F03104000700") << QByteArray();
        // Only the pair zz is lost; F7 after it is still on the grid and is kept.
        QTest::addRow("no hex") << QByteArray("F0 43 zz F7") << QByteArray()
                                << QByteArray(
                                       "line 1, column 7 holds \"z\" where a hex digit belongs")
                                << QByteArray::fromHex("F043F7") << QByteArray();
        // The single digits shift the rest of the line: columns 7-8 hold "1 " and columns 10-11
        // hold " F", so neither gives a byte and only F0 43 remains.
        QTest::addRow("single digits")
            << QByteArray("F0 43 1 2 F7") << QByteArray()
            << QByteArray("line 1, column 8 holds a space where a hex digit belongs")
            << QByteArray::fromHex("F043") << QByteArray();
        QTest::addRow("a good line, then half a pair, then more")
            << QByteArray("F0 7E 7F 06 01 F7\n90 3C 7\n 80 3C 00\n") << QByteArray()
            << QByteArray("line 2, column 7 holds a lone hex digit \"7\" at the end")
            << QByteArray::fromHex("F07E7F0601F7903C") << QByteArray(" (2 lines are off the grid)");
    }
    void hexTextOffTheGrid()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, fault);
        QFETCH(QByteArray, unhexed);
        QFETCH(QByteArray, more);
        // Decoded as UTF-8 so that the no-break space becomes a single character in the argument,
        // as a user would type it.
        const QString hex = QString::fromUtf8(text);
        const QByteArray refused = "trevlo-cli: nothing was sent: " + fault + ".\n";

        const TCliResult send = RunCli({"send", "--out", "Loopback", "--hex", hex});
        // An empty sent column means that the text is refused: status 1 with the refusal as the
        // only message. Otherwise the command must succeed without a word.
        QCOMPARE(send.ExitCode, sent.isEmpty() ? 1 : 0);
        QCOMPARE(send.Err, sent.isEmpty() ? refused : QByteArray());

        const QString out = PathOf("reply.syx");
        // The test below takes the mere existence of this file as its answer, so one left by the
        // row before would spoil it.
        QFile::remove(out);
        const TCliResult query = RunCli({"query", "--out", "0", "--in", "0", "--idle", "300",
                                         "--timeout", "2", "-o", out, "--hex", hex});
        QCOMPARE(query.Err, sent.isEmpty() ? refused : QByteArray());
        QCOMPARE(query.ExitCode, sent.isEmpty() ? 1 : 0);
        // A refused text must not even create the output file; a text that was sent must produce
        // it.
        QCOMPARE(QFile::exists(out), !sent.isEmpty());
        if (!sent.isEmpty())
            QCOMPARE(ReadFile(out), sent);

        // unhex gets the same text as raw bytes on standard input and ends with status 0 in every
        // row, with a warning only where send and query refuse.
        const TCliResult unhex = RunCli({"unhex", "-", "-o", "-"}, text);
        QCOMPARE(unhex.ExitCode, 0);
        QCOMPARE(unhex.Out, unhexed);
        QCOMPARE(unhex.Err, fault.isEmpty() ? QByteArray()
                                            : "trevlo-cli: warning: " + fault + more +
                                                  ": read as the grid reads it, as Save As "
                                                  "does.\n");
    }

    void unhexKeepsAnExistingFileWhenItFails()
    {
        // The input cannot be opened, so the target must not have been emptied by then: opening
        // the output for writing first would already have lost the old contents.
        const QString target = WriteFile("keep.syx", "old contents");
        const TCliResult result = RunCli({"unhex", PathOf("missing.txt"), "-o", target});
        QCOMPARE(result.ExitCode, 1);
        QCOMPARE(ReadFile(target), QByteArray("old contents"));
    }

    // Ctrl-C ends a capture at once, keeps what arrived and says by its status that it was
    // stopped: the second message waits behind a long delay that the interrupt cuts short.
    void interruptKeepsWhatArrived()
    {
        QProcess process;
        // The delay is ten minutes, longer than every wait in this test, so a second message in
        // the output could only mean that the delay was not kept.
        process.start(CliPath(), {"query", "--out", "0", "--in", "0", "--delay", "600000", "--hex",
                                  "F0 01 F7\nF0 02 F7", "-o", "-"});
        QVERIFY(process.waitForStarted(30000));
        QByteArray out;
        QDeadlineTimer deadline(120000);
        // Waits for the three bytes of the first message. They have to come out while the command
        // is still running, so the capture is written as it arrives and not only at the end.
        while (out.size() < 3 && !deadline.hasExpired() && process.state() == QProcess::Running) {
            process.waitForReadyRead(1000);
            out += process.readAllStandardOutput();
        }
        QCOMPARE(out, QByteArray::fromHex("F001F7"));
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
        QVERIFY(process.waitForFinished(60000));
        out += process.readAllStandardOutput();
        // A normal exit shows that the command handled the signal and ended by itself; a process
        // killed by SIGINT would be reported as a crash.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 130);
        // Compared again after the end: the interrupt may neither let the second message through
        // nor write the first one twice.
        QCOMPARE(out, QByteArray::fromHex("F001F7"));
    }

    // What each input puts on the wire, what the command says about it, and its status, for
    // send and for query alike. The receiver is query's own capture of the Loopback, which
    // keeps every byte.
    void inputsEndWithTheStatusOfWhatHappened_data()
    {
        QTest::addColumn<QStringList>("source"); // "@" stands for a file holding input
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<QByteArray>("received");
        const QByteArray nothing = "trevlo-cli: nothing to send\n";
        // What ReadFile gives for a file that is not there, so rows that send nothing also demand
        // that no output file was created.
        const QByteArray missing = "<missing>";
        const QStringList file{"@"};
        QTest::addRow("empty file") << file << QByteArray() << 1 << nothing << missing;
        // An F7 with no open SysEx before it is skipped, and skipping everything leaves nothing to
        // send: a warning followed by the error, and status 1.
        QTest::addRow("F7 only")
            << file << QByteArray(1000, char(0xF7)) << 1
            << "trevlo-cli: warning: 1000 bytes were skipped (1000 F7s that ended no Sys Ex).\n" +
                   nothing
            << missing;
        QTest::addRow("data bytes only")
            << file << QByteArray::fromHex("411042F7") << 1
            << "trevlo-cli: warning: 4 bytes were skipped (3 data bytes with no status byte "
               "before, 1 F7 that ended no Sys Ex).\n" +
                   nothing
            << missing;
        // A repaired message counts as success: the missing F7 is added, a warning says so and the
        // status is 0.
        QTest::addRow("truncated SysEx")
            << file << QByteArray::fromHex("F0411042") << 0
            << QByteArray("trevlo-cli: warning: an F7 was added to end 1 Sys Ex message that had "
                          "none.\n")
            << QByteArray::fromHex("F0411042F7");
        // 41 has no status before it and is skipped. F0 01 02 is cut by the 90 and gets an F7; 90
        // 40 7F is complete, so the F7 after it is stray and skipped; C0 05 passes; F0 03 is still
        // open at the end and gets an F7. That makes two bytes skipped and two F7s added.
        QTest::addRow("SysEx cut by a status byte, stray bytes around")
            << file << QByteArray::fromHex("41F00102 90407FF7C005 F003") << 0
            << QByteArray("trevlo-cli: warning: 2 bytes were skipped (1 data byte with no status "
                          "byte before, 1 F7 that ended no Sys Ex).\n"
                          "trevlo-cli: warning: an F7 was added to end 2 Sys Ex messages that had "
                          "none.\n")
            << QByteArray::fromHex("F00102F7 90407FC005 F003F7");
        // An empty --hex value still counts as given, so this ends as having nothing to send with
        // status 1 and not as a command line without data, which would be 2.
        QTest::addRow("hex: empty")
            << QStringList{"--hex", ""} << QByteArray() << 1 << nothing << missing;
        QTest::addRow("hex: no byte")
            << QStringList{"--hex", "ZZ"} << QByteArray() << 1
            << QByteArray("trevlo-cli: nothing was sent: line 1, column 1 holds \"Z\" where a hex "
                          "digit belongs.\n")
            << missing;
        // The same bytes as in the file row above must give the same warning, whichever way the
        // input comes.
        QTest::addRow("hex: data bytes only")
            << QStringList{"--hex", "41 10 42 F7"} << QByteArray() << 1
            << "trevlo-cli: warning: 4 bytes were skipped (3 data bytes with no status byte "
               "before, 1 F7 that ended no Sys Ex).\n" +
                   nothing
            << missing;
        QTest::addRow("hex: SysEx left open")
            << QStringList{"--hex", "F0 01 02 03"} << QByteArray() << 0
            << QByteArray("trevlo-cli: warning: an F7 was added to end 1 Sys Ex message that had "
                          "none.\n")
            << QByteArray::fromHex("F0010203F7");
    }
    void inputsEndWithTheStatusOfWhatHappened()
    {
        QFETCH(QStringList, source);
        QFETCH(QByteArray, input);
        QFETCH(int, status);
        QFETCH(QByteArray, err);
        QFETCH(QByteArray, received);
        const QString path = WriteFile("input.syx", input);
        // The pattern is anchored at both ends so that only an argument that is exactly "@"
        // becomes the path. Rows with --hex hold none and pass through unchanged, though the file
        // is written for them too.
        source.replaceInStrings(QRegularExpression("^@$"), path);

        const TCliResult send = RunCli(QStringList{"send", "--out", "Loopback"} + source);
        QCOMPARE(send.Err, err);
        QCOMPARE(send.ExitCode, status);

        const QString out = PathOf("received.syx");
        QFile::remove(out);
        // 300 ms of silence end the capture after a reply, and the timeout of 2 s limits the wait
        // where nothing comes.
        const TCliResult query = RunCli(QStringList{"query", "--out", "0", "--in", "0", "--idle",
                                                    "300", "--timeout", "2", "-o", out} +
                                        source);
        QCOMPARE(query.Err, err);
        QCOMPARE(query.ExitCode, status);
        const QByteArray got = ReadFile(out);
        QVERIFY2(got == received, qPrintable(FirstDifference(received, got)));
    }

    // Inputs far larger than memory should hold go through in memory bounded by their largest
    // message. Peak resident memory is the kernel's count for the process.
    void largeInputsStayInBoundedMemory()
    {
        // 2 GB of zeros that take no disk: data bytes without a status, every one skipped.
        const QString sparse = PathOf("sparse-2g.syx");
        {
            // 2 << 30 is 2147483648, one more than an int can hold, hence the qint64. The braces
            // close the file before the command opens it.
            QFile file(sparse);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(qint64(2) << 30));
        }
        const TCliMeasured zeros =
            RunCliMeasured({"send", "--out", "Loopback", sparse}, {}, PathOf("rss.txt"));
        QVERIFY(zeros.Result.Finished);
        // The count is just above the largest signed 32-bit number, so it also shows that the
        // bytes are counted in a wider type.
        QCOMPARE(zeros.Result.Err,
                 QByteArray("trevlo-cli: warning: 2147483648 bytes were skipped (2147483648 data "
                            "bytes with no status byte before).\ntrevlo-cli: nothing to send\n"));
        QCOMPARE(zeros.Result.ExitCode, 1);
        qInfo("2 GB file: peak RSS %ld KB", zeros.PeakRssKb);
        // The limit is 65536 KB, that is 64 MiB, about a thirty-second of the file: holding even a
        // small part of the input would exceed it.
        QVERIFY2(zeros.PeakRssKb < 64 * 1024, qPrintable(QString::number(zeros.PeakRssKb)));
        QFile::remove(sparse);

        // One SysEx that never ends: refused once it passes 16 MiB.
        QByteArray endless(20 << 20, char(0x01));
        endless[0] = char(0xF0);
        const QString endlessFile = WriteFile("endless.syx", endless);
        endless.clear();
        const TCliMeasured huge =
            RunCliMeasured({"send", "--out", "Loopback", endlessFile}, {}, PathOf("rss.txt"));
        QCOMPARE(huge.Result.ExitCode, 1);
        // Only the start of the message is compared, up to the limit it names; the wording after
        // that is left open.
        QVERIFY2(huge.Result.Err.startsWith("trevlo-cli: A Sys Ex message in " +
                                            endlessFile.toLocal8Bit() +
                                            " is longer than 16777216 bytes"),
                 huge.Result.Err.constData());
        qInfo("20 MB SysEx: peak RSS %ld KB", huge.PeakRssKb);

        // 16 MB of dumps through a pipe on standard input come back byte for byte.
        const QByteArray dumps = RandomSysExFile(16 * 1024 * 1024, 16);
        const QString out = PathOf("piped.syx");
        const TCliMeasured piped =
            RunCliMeasured({"query", "--out", "0", "--in", "0", "--idle", "500", "-", "-o", out},
                           dumps, PathOf("rss.txt"));
        QVERIFY2(piped.Result.ExitCode == 0, piped.Result.Err.constData());
        const QByteArray got = ReadFile(out);
        QVERIFY2(got == dumps, qPrintable(FirstDifference(dumps, got)));
        qInfo("16 MB through a pipe: peak RSS %ld KB", piped.PeakRssKb);
    }

    // A FIFO is read as its writer writes (the writer may come after the command started),
    // and a FIFO given to -o is written in place, for its reader, and stays a FIFO.
    void aFifoIsReadAsItsWriterWritesAndWrittenInPlace()
    {
        const QString fifo = PathOf("late-writer.fifo");
        QVERIFY(::mkfifo(fifo.toLocal8Bit().constData(), 0600) == 0);
        const QString outFifo = PathOf("reader.fifo");
        QVERIFY(::mkfifo(outFifo.toLocal8Bit().constData(), 0600) == 0);
        const QString out = PathOf("from-fifo.syx");
        QProcess reader;
        reader.setStandardOutputFile(out);
        // cat is started first because opening a FIFO for writing waits for a reader. cat in turn
        // waits in its own open until the command opens the other end.
        reader.start("cat", {outFifo});
        QVERIFY(reader.waitForStarted(30000));
        QProcess query;
        query.start(CliPath(),
                    {"query", "--out", "0", "--in", "0", "--idle", "300", fifo, "-o", outFifo});
        QVERIFY(query.waitForStarted(30000));
        // Gives the command time to start and open the FIFO while nobody writes yet, the late
        // writer this test is about.
        QTest::qWait(500);
        const QByteArray bytes = QByteArray::fromHex("F07E7F0601F7C005");
        {
            // Opening the FIFO for writing succeeds once the command has it open for reading.
            // Leaving the braces closes it, which is the end of input the command needs in order
            // to go on to the end.
            QFile writer(fifo);
            QVERIFY(writer.open(QIODevice::WriteOnly));
            QCOMPARE(writer.write(bytes), bytes.size());
        }
        QVERIFY(query.waitForFinished(60000));
        QVERIFY2(query.exitCode() == 0, query.readAllStandardError().constData());
        // cat ends only when the writing end is closed, so waiting for it makes sure that the
        // whole reply is in the file before it is read.
        QVERIFY(reader.waitForFinished(60000));
        QCOMPARE(ReadFile(out), bytes);
        // Still there but no regular file: had the command written a new file and moved it into
        // place, isFile() would be true.
        QVERIFY(QFileInfo(outFifo).exists() && !QFileInfo(outFifo).isFile());
    }

    // SIGINT and SIGTERM end a command in whatever it is doing, with 128 + the signal's
    // number, and what was captured is written first. None of these needs a second signal.
    void everyPhaseEndsAtOneSignal_data()
    {
        // @fifo, @sparse, @dump (one SysEx of 1 MB), @out stand for paths; a first @stalled
        // gives the command a standard output whose reader never reads.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("signal");
        QTest::addColumn<QByteArray>("err");
        QTest::addColumn<QByteArray>("captured"); // what @out holds afterwards
        const QByteArray none = "<missing>";
        // The row names tell the phase in which the command is held. The expected status is not a
        // column, since it follows from the signal: 130 for SIGINT and 143 for SIGTERM.
        QTest::addRow("send, opening a FIFO without a writer")
            << QStringList{"send", "--out", "0", "@fifo"} << SIGINT
            << QByteArray("trevlo-cli: Interrupted: nothing was sent.\n") << none;
        QTest::addRow("hex, opening a FIFO without a writer")
            << QStringList{"hex", "@fifo"} << SIGTERM << QByteArray() << none;
        QTest::addRow("unhex, opening a FIFO without a writer")
            << QStringList{"unhex", "@fifo", "-o", "@out"} << SIGINT << QByteArray() << none;
        QTest::addRow("inspect, opening a FIFO without a writer")
            << QStringList{"inspect", "@fifo"} << SIGTERM << QByteArray() << none;
        QTest::addRow("fix-checksums, standard input that stays open")
            << QStringList{"fix-checksums", "-", "-o", "@out"} << SIGINT << QByteArray() << none;
        // The test does not close the write channel of the process, so the command's standard
        // input stays open without data and without an end.
        QTest::addRow("send, standard input that stays open")
            << QStringList{"send", "--out", "0", "-"} << SIGTERM
            << QByteArray("trevlo-cli: Interrupted: nothing was sent.\n") << none;
        QTest::addRow("send, reading /dev/zero")
            << QStringList{"send", "--out", "0", "/dev/zero"} << SIGTERM
            << QByteArray("trevlo-cli: Interrupted: nothing was sent.\n") << none;
        QTest::addRow("hex, reading a 2 GB file")
            << QStringList{"hex", "@sparse"} << SIGINT << QByteArray() << none;
        QTest::addRow("send, between messages")
            << QStringList{"send", "--out", "0", "--delay", "600000", "--hex", "F0 01 F7\nF0 02 F7"}
            << SIGTERM << QByteArray("trevlo-cli: Interrupted: 3 of 6 bytes were sent.\n") << none;
        QTest::addRow("hex, writing to a reader that stopped reading")
            << QStringList{"@stalled", "hex", "@sparse"} << SIGTERM << QByteArray() << none;
        // The reply of 1 MB is more than the pipe takes in, so the command is stuck in writing
        // when the signal comes. The long idle time rules out that it ends by itself.
        QTest::addRow("query, writing its reply to a reader that stopped reading")
            << QStringList{"@stalled", "query",  "--out",  "0",    "--in",
                           "0",        "--idle", "600000", "@dump"}
            << SIGINT << QByteArray("trevlo-cli: Interrupted.\n") << none;
        // The same FIFO without a partner, here on the writing side: opening it waits for a reader
        // that does not come.
        QTest::addRow("receive, opening a FIFO without a reader")
            << QStringList{"receive", "--in", "0", "-o", "@fifo"} << SIGINT << QByteArray() << none;
        QTest::addRow("receive, waiting")
            << QStringList{"receive", "--in", "0"} << SIGINT << QByteArray() << none;
        // The one row with a capture: the message came back and the command is waiting out ten
        // minutes of silence when SIGTERM arrives, and the three bytes must still be in the file
        // afterwards.
        QTest::addRow("query, waiting for the end of the reply")
            << QStringList{"query",    "--out",  "0",      "--in", "0",   "--hex",
                           "F0 01 F7", "--idle", "600000", "-o",   "@out"}
            << SIGTERM << QByteArray() << QByteArray::fromHex("F001F7");
    }
    void everyPhaseEndsAtOneSignal()
    {
        QFETCH(QStringList, args);
        QFETCH(int, signal);
        QFETCH(QByteArray, err);
        QFETCH(QByteArray, captured);
        const QString fifo = PathOf("nobody-writes.fifo");
        // mkfifo fails if the name exists, so the FIFO of the row before has to go first.
        QFile::remove(fifo);
        QVERIFY(::mkfifo(fifo.toLocal8Bit().constData(), 0600) == 0);
        const QString sparse = PathOf("sparse.syx");
        {
            QFile file(sparse);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(qint64(2) << 30));
        }
        // One complete SysEx of 1048576 bytes: F0, then data bytes of 01, then F7. It is below the
        // limit of 16 MiB for one message, so it is sent and comes back.
        QByteArray dump(1 << 20, char(0x01));
        dump[0] = char(0xF0);
        dump[dump.size() - 1] = char(0xF7);
        const QString dumpFile = WriteFile("dump.syx", dump);
        const QString out = PathOf("captured.syx");
        QFile::remove(out);
        // Puts the real paths in place of the markers. No marker is part of another, so the order
        // of the replacements does not matter; @stalled is left for the check below.
        args.replaceInStrings("@fifo", fifo).replaceInStrings("@sparse", sparse);
        args.replaceInStrings("@dump", dumpFile).replaceInStrings("@out", out);

        QProcess process;
        // Rows that print do so into the null device, so a full output pipe cannot hold them up by
        // accident; only the @stalled rows are meant to block there.
        process.setStandardOutputFile(QProcess::nullDevice());
        const QString stalled = PathOf("never-read.fifo");
        int stalledReader = -1;
        // The checks below return from the function when they fail, so closing the descriptor is
        // left to a guard that runs on every way out. It captures by reference and sees the
        // descriptor opened later; -1 means there is none.
        const auto closeReader = qScopeGuard([&] {
            if (stalledReader >= 0)
                ::close(stalledReader);
        });
        if (args.first() == "@stalled") {
            args.removeFirst();
            QFile::remove(stalled);
            QVERIFY(::mkfifo(stalled.toLocal8Bit().constData(), 0600) == 0);
            // O_NONBLOCK lets the open for reading succeed although there is no writer yet. The
            // descriptor is held but not read from: the command can open its output and fill the
            // pipe, and then blocks.
            stalledReader = ::open(stalled.toLocal8Bit().constData(), O_RDONLY | O_NONBLOCK);
            QVERIFY(stalledReader >= 0);
            process.setStandardOutputFile(stalled);
        }
        process.start(CliPath(), args);
        QVERIFY(process.waitForStarted(30000));
        // Time to reach the phase (and, for the waits, to have sent what comes first).
        QTest::qWait(1500);
        // If the command had already ended, the signal would test nothing; still running after 1.5
        // s means that it is held in the phase the row describes.
        QCOMPARE(process.state(), QProcess::Running);
        QElapsedTimer sinceSignal;
        sinceSignal.start();
        ::kill(static_cast<pid_t>(process.processId()), signal);
        // Much longer than the 2 s allowed below, so a command that ends slowly is still measured
        // and reported with its time.
        QVERIFY(process.waitForFinished(60000));
        const qint64 ms = sinceSignal.elapsed();
        qInfo("ended %lld ms after the signal", static_cast<long long>(ms));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 128 + signal);
        // Warnings may come first (/dev/zero is all data bytes with no status byte).
        const QByteArray said = process.readAllStandardError();
        // The message must be the last thing said. For rows with an empty err this is true of any
        // text, and the loop below then demands that everything said is a warning.
        QVERIFY2(said.endsWith(err), said.constData());
        for (const QByteArray& line : said.left(said.size() - err.size()).split('\n'))
            QVERIFY2(line.isEmpty() || line.startsWith("trevlo-cli: warning: "), said.constData());
        // Rows without @out expect "<missing>" here, so a command stopped before it had any result
        // must not leave an output file behind.
        QCOMPARE(ReadFile(out), captured);
        // Before, the slowest of these took 46 s or waited for a second signal.
        QVERIFY2(ms < 2000, qPrintable(QString("%1 ms").arg(ms)));
        // Frees the 2 GB file after each row that gets this far; after a failed check it stays
        // until the next row rewrites it or the folder is deleted.
        QFile::remove(sparse);
    }
};

// Provides main() with a QCoreApplication, which is enough for QProcess and qWait() and needs no
// display. The moc file is included below because the class with Q_OBJECT is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
