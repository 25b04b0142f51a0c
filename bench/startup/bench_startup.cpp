// How fast Trevlo starts, beside its anchors in the same run:
//   - ms from exec until the main window is mapped, and RSS once the program is idle, for
//     trevlo and for a minimal Qt Widgets program with two text panes (built beside it);
//   - ms of trevlo-cli --version, beside amidi -l and /bin/true.
// Medians of several rounds, the programs taking turns. The windows go to an Xvfb server that
// this program starts itself, with no window manager, so a map is the program's own doing;
// the settings live in a fresh folder, so trevlo starts as on a first run.
#include "../common/XSession.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Rounds = 7;
constexpr int VersionRuns = 31;
// How long a program is left alone after its map before its RSS is read.
constexpr auto Settle = std::chrono::milliseconds(1500);

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct TStart
{
    double MappedMs = -1;
    double RssMiB = -1;
};

// Waits for the first window mapped on the screen after the program starts.
TStart TimeStart(xcb_connection_t* x, const std::string& path, const std::string& display,
                 const std::string& config)
{
    TStart start;
    // Events from before this start are not this start's.
    xcb_flush(x);
    while (xcb_generic_event_t* old = xcb_poll_for_event(x))
        std::free(old);
    const Clock::time_point t0 = Clock::now();
    const pid_t pid = bench::Spawn({path},
                                   {"DISPLAY=" + display, "XDG_CONFIG_HOME=" + config,
                                    "QT_QPA_PLATFORM=xcb", "JACK_NO_START_SERVER=1"},
                                   true);
    if (pid < 0)
        return start;
    const Clock::time_point deadline = t0 + std::chrono::seconds(20);
    pollfd fd{xcb_get_file_descriptor(x), POLLIN, 0};
    while (start.MappedMs < 0 && Clock::now() < deadline) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
            if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY && start.MappedMs < 0)
                start.MappedMs = Ms(Clock::now() - t0);
            std::free(event);
        }
        if (start.MappedMs < 0)
            poll(&fd, 1, 5);
    }
    std::this_thread::sleep_for(Settle);
    start.RssMiB = bench::RssKiB(pid) / 1024.0;
    bench::KillAndWait(pid);
    return start;
}

double TimeRun(const std::vector<std::string>& args)
{
    const Clock::time_point t0 = Clock::now();
    const pid_t pid = bench::Spawn(args, {}, true);
    if (pid < 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? Ms(Clock::now() - t0) : -1;
}

bool Installed(const char* program)
{
    const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

} // namespace

int main()
{
    char folder[] = "/tmp/bench_startup.XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("bench_startup: mkdtemp");
        return 1;
    }
    const std::string config = folder;

    // An X server of our own, on the first free display from :90.
    auto xvfb = std::make_unique<bench::TXvfb>();
    xcb_connection_t* x = xvfb->Connection();
    const std::string display = xvfb->Display();
    if (!x) {
        std::fprintf(stderr, "bench_startup: could not start Xvfb\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);

    std::vector<double> trevloMs, trevloRss, minimalMs, minimalRss;
    // One start of each first, not counted: it brings the libraries into the page cache.
    TimeStart(x, MINIMAL_PATH, display, config);
    TimeStart(x, TREVLO_PATH, display, config);
    for (int round = 0; round < Rounds; ++round) {
        const TStart minimal = TimeStart(x, MINIMAL_PATH, display, config);
        const TStart trevlo = TimeStart(x, TREVLO_PATH, display, config);
        minimalMs.push_back(minimal.MappedMs);
        minimalRss.push_back(minimal.RssMiB);
        trevloMs.push_back(trevlo.MappedMs);
        trevloRss.push_back(trevlo.RssMiB);
    }
    xvfb.reset();

    std::vector<double> versionMs, amidiMs, trueMs;
    const bool haveAmidi = Installed("amidi");
    for (int run = 0; run < VersionRuns; ++run) {
        versionMs.push_back(TimeRun({TREVLO_CLI_PATH, "--version"}));
        if (haveAmidi)
            amidiMs.push_back(TimeRun({"amidi", "-l"}));
        trueMs.push_back(TimeRun({"/bin/true"}));
    }
    std::string removeFolder = "rm -rf '" + config + "'";
    (void)std::system(removeFolder.c_str());

    const double tMs = Median(trevloMs), mMs = Median(minimalMs);
    const double tRss = Median(trevloRss), mRss = Median(minimalRss);
    std::printf("medians of %d starts each, taking turns\n", Rounds);
    std::printf("%-34s %12s %14s\n", "", "mapped ms", "idle RSS MiB");
    std::printf("%-34s %12.1f %14.1f\n", "trevlo", tMs, tRss);
    std::printf("%-34s %12.1f %14.1f\n", "minimal Qt program, two panes", mMs, mRss);
    std::printf("%-34s %11.2fx %13.2fx\n", "ratio", tMs / mMs, tRss / mRss);
    std::printf("\nmedians of %d runs             ms\n", VersionRuns);
    std::printf("%-28s %6.2f\n", "trevlo-cli --version", Median(versionMs));
    if (haveAmidi)
        std::printf("%-28s %6.2f\n", "amidi -l", Median(amidiMs));
    std::printf("%-28s %6.2f\n", "/bin/true", Median(trueMs));
    return 0;
}
