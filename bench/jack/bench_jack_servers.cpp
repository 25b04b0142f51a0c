// jackd2 and PipeWire's JACK side by side: 16 MB of 4,000-byte SysEx messages sent by
// trevlo-cli send into a receiver of our own that keeps every event, on a jackd2 dummy server
// and on a private headless PipeWire server, both at 1024 frames a period, 48 kHz. Prints
// MB/s, bytes lost, CPU seconds of sender and receiver, and the ratio of the rate to the
// period limit (the bytes one period carries times the periods in a second).
//
//   bench_jack_servers [QUANTUM]      default 1024
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

// Writes one dump, then takes each server in turn: builds its environment, brings it up and lets
// Measure run a receiver and a sender against it as child processes. What selects the server
// travels in that environment, so one Measure serves both. Children that have something to tell
// write it to a pipe, read a line at a time, and are reaped with wait4, which also gives their CPU
// time. jackd2 is stopped and reaped before PipeWire starts, so the two do not compete for the
// processor.
extern char** environ;

namespace {

const std::string Cli = TREVLO_CLI_PATH;
const std::string Receiver = TREVLO_KEEP_RECEIVER_PATH;
const std::string PipeWireScript = TREVLO_FIXTURES_DIR "/pipewire-server.sh";
constexpr int Rate = 48000;
constexpr std::size_t MessageBytes = 4000;
// Rounded down to whole messages: 16,777,216 / 4000 gives 4194 messages, so 16,776,000 bytes.
// WriteDump then ends exactly on this size, and the receiver is told the same number.
constexpr std::size_t TotalBytes = 16u * 1024 * 1024 / MessageBytes * MessageBytes;

struct Child
{
    pid_t pid = -1;
    // Stays -1 without capture; otherwise the caller has to close it.
    int out = -1; // its standard output, when asked for
};

// An override displaces the inherited entry with the same text before '='. With no overrides the
// result is a plain copy of our own environment.
std::vector<std::string> Environment(const std::vector<std::string>& overrides)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const auto& o : overrides)
            replaced = replaced || entry.substr(0, entry.find('=')) == o.substr(0, o.find('='));
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), overrides.begin(), overrides.end());
    return env;
}

Child Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            bool captureOut)
{
    // These pointers reach into the strings of args and env, which outlive the spawn call; the
    // casts only satisfy its signature.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    // The servers' and probes' complaints are no figures.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (captureOut && pipe(pipeFds) == 0) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    }
    Child child;
    if (posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Our copy of the write end must go, or a read would never see end of file after the child
    // exits.
    if (pipeFds[1] >= 0)
        close(pipeFds[1]);
    child.out = pipeFds[0];
    return child;
}

// Reads single bytes so that nothing beyond the newline is swallowed: Measure calls it twice on
// one pipe, for the ready line and for the result. A blank line, end of file and a read error all
// give an empty string.
std::string ReadLine(int fd)
{
    std::string line;
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

double CpuSeconds(const rusage& r)
{
    return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
           static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// Gives the exit code, or -1 when the child was ended by a signal or could not be waited for.
int Wait(pid_t pid, rusage& usage)
{
    int status = 0;
    if (wait4(pid, &status, 0, &usage) < 0)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string WriteDump(const std::string& path)
{
    // The fixed seed makes the same dump on each run, so runs stay comparable.
    std::mt19937 random(16);
    std::string bytes;
    bytes.reserve(TotalBytes);
    while (bytes.size() < TotalBytes) {
        bytes += char(0xF0);
        // 3998 data bytes between F0 and F7; the mask keeps them below 0x80, so none can pass for
        // a status byte.
        for (std::size_t i = 0; i < MessageBytes - 2; ++i)
            bytes += char(random() & 0x7F);
        bytes += char(0xF7);
    }
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return bytes;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Measure(const char* server, const std::vector<std::string>& env, std::size_t periodBytes,
             int quantum, const std::string& dir, const std::string& sent)
{
    const std::string in = dir + "/dump.syx";
    const std::string out = dir + "/kept.syx";
    Child receiver =
        Spawn({Receiver, "bench-keep", out, std::to_string(TotalBytes), "300000"}, env, true);
    // The sender addresses the receiver's port by name, so it may start only after the receiver
    // has reported ready.
    if (receiver.pid < 0 || ReadLine(receiver.out).rfind("ready", 0) != 0) {
        std::printf("%-9s the receiver did not start\n", server);
        return;
    }
    Child sender = Spawn({Cli, "send", "--out", "bench-keep:in", in}, env, false);
    rusage sendUsage{};
    rusage keepUsage{};
    const int sendExit = Wait(sender.pid, sendUsage);
    const std::string result = ReadLine(receiver.out);
    // Reaping the receiver before its file is read means that it has finished writing.
    Wait(receiver.pid, keepUsage);
    close(receiver.out);
    // The zeros stand if the result line is empty or breaks off; with ms at 0 the rate is then
    // printed as 0 instead of being divided.
    unsigned long long bytes = 0, events = 0, skipped = 0, xruns = 0;
    long long ms = 0;
    std::sscanf(result.c_str(), "bytes %llu events %llu skipped %llu xruns %llu ms %lld", &bytes,
                &events, &skipped, &xruns, &ms);
    const std::string got = ReadFile(out);
    std::size_t same = 0;
    // Only the leading run that equals the dump counts as arrived, so bytes after the first
    // difference are reported as lost even if they came later.
    while (same < got.size() && same < sent.size() && got[same] == sent[same])
        ++same;
    const double mbs =
        ms > 0 ? static_cast<double>(bytes) / 1e6 / (static_cast<double>(ms) / 1e3) : 0;
    // At 1024 frames there are 46.875 periods a second: 32,768 bytes each make 1.536 MB/s, and
    // 28,000 make 1.3125 MB/s.
    const double limit = static_cast<double>(periodBytes) * Rate / quantum / 1e6;
    std::printf("%-9s %6.2f MB/s  %9zu bytes lost  sender %5.2f s CPU  receiver %5.2f s CPU  "
                "%4.0f %% of %.2f MB/s (%zu bytes a period)  send exit %d, %llu periods skipped "
                "at the receiver\n",
                server, mbs, sent.size() - same, CpuSeconds(sendUsage), CpuSeconds(keepUsage),
                100 * mbs / limit, limit, periodBytes, sendExit, skipped);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    const int quantum = argc > 1 ? std::atoi(argv[1]) : 1024;
    char tmpl[] = "/tmp/bench-jack-servers-XXXXXX";
    const char* made = mkdtemp(tmpl);
    if (!made)
        return 1;
    const std::string dir = made;
    const std::string sent = WriteDump(dir + "/dump.syx");
    std::printf("%zu bytes of %zu-byte SysEx, %d frames a period at %d Hz\n", sent.size(),
                MessageBytes, quantum, Rate);

    // The process id keeps the name apart from other runs, and JACK_NO_START_SERVER keeps a probe
    // from starting a server itself.
    const std::string name = "trevlo-bench-" + std::to_string(getpid());
    const auto jackEnv = Environment({"JACK_DEFAULT_SERVER=" + name, "JACK_NO_START_SERVER=1"});
    Child jackd = Spawn({"jackd", "-n", name, "-r", "-p", "64", "-d", "dummy", "-r",
                         std::to_string(Rate), "-p", std::to_string(quantum)},
                        jackEnv, true);
    bool up = false;
    // A probe succeeds once it can connect; 200 tries with 50 ms pauses allow at least 10 s.
    for (int i = 0; i < 200 && !up; ++i) {
        Child probe = Spawn({"jack_lsp"}, jackEnv, true);
        rusage r{};
        close(probe.out);
        up = Wait(probe.pid, r) == 0;
        if (!up)
            usleep(50000);
    }
    if (up)
        Measure("jackd2", jackEnv, 32768, quantum, dir, sent);
    else
        std::printf("jackd2    did not start\n");
    kill(jackd.pid, SIGTERM);
    rusage r{};
    Wait(jackd.pid, r);
    close(jackd.out);

    const std::string pwDir = dir + "/pipewire";
    Child start =
        Spawn({PipeWireScript, "start", pwDir, std::to_string(quantum)}, Environment({}), true);
    // Kept for the failure message below; the exit status alone decides whether the server is up.
    const std::string said = ReadLine(start.out);
    close(start.out);
    if (Wait(start.pid, r) == 0) {
        std::vector<std::string> pwEnv;
        Child envOut = Spawn({PipeWireScript, "env", pwDir}, Environment({}), true);
        // Each line becomes one override; a blank line or the end of the output ends the list.
        for (std::string line; !(line = ReadLine(envOut.out)).empty();)
            pwEnv.push_back(line);
        close(envOut.out);
        Wait(envOut.pid, r);
        Measure("PipeWire", Environment(pwEnv), 28000, quantum, dir, sent);
    } else {
        std::printf("PipeWire  %s\n", said.c_str());
    }
    // Runs after a failed start too, and before the folder that holds pwDir is removed.
    Child stop = Spawn({PipeWireScript, "stop", pwDir}, Environment({}), false);
    Wait(stop.pid, r);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
