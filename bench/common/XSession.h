#pragma once

// What the benchmarks that run a window share: programs started with an environment of their
// own, their resident memory, and an Xvfb server of the benchmark's own.
#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace bench {

// Starts args with this process's environment, each of extraEnv ("NAME=value") replacing the
// variable of its name; quiet sends the program's output to /dev/null. -1 when it failed.
inline pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                   bool quiet)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const std::string& extra : extraEnv) {
        const std::string name = extra.substr(0, extra.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        env.push_back(extra);
    }
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

inline void KillAndWait(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

// A figure of /proc/PID/status in KiB ("VmRSS:", "VmHWM:"); -1 when the process is gone.
inline long StatusKiB(pid_t pid, const char* key)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string prefix = key;
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
    return -1;
}

inline long RssKiB(pid_t pid)
{
    return StatusKiB(pid, "VmRSS:");
}

// An Xvfb server on the first free display from :90, with no window manager: whatever maps
// on it is the program's own doing. Connection() is null when none could be started.
class TXvfb
{
public:
    TXvfb()
    {
        for (int n = 90; n < 130 && !x_; ++n) {
            struct stat st
            {};
            if (stat(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), &st) == 0)
                continue;
            // Appended, not ":" + ...: GCC 12 sees a false overlap in that operator+.
            display_ = std::to_string(n);
            display_.insert(display_.begin(), ':');
            pid_ = Spawn({"Xvfb", display_, "-nolisten", "tcp", "-screen", "0", "1280x800x24"}, {},
                         true);
            for (int i = 0; i < 100 && !x_; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
                if (xcb_connection_has_error(c))
                    xcb_disconnect(c);
                else
                    x_ = c;
            }
            if (!x_) {
                KillAndWait(pid_);
                pid_ = -1;
            }
        }
    }
    ~TXvfb()
    {
        if (x_)
            xcb_disconnect(x_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    TXvfb(const TXvfb&) = delete;
    TXvfb& operator=(const TXvfb&) = delete;

    [[nodiscard]] xcb_connection_t* Connection() const noexcept { return x_; }
    [[nodiscard]] const std::string& Display() const noexcept { return display_; }

private:
    std::string display_;
    pid_t pid_ = -1;
    xcb_connection_t* x_ = nullptr;
};

} // namespace bench
