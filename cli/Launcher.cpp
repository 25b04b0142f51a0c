// trevlo-cli as the shell starts it: --version answers here, from this file's own version
// block, without loading the libraries of the engine (Qt, JACK, ALSA: most of the time a run
// takes when it does nothing else). Every other command line goes to trevlo-cli-engine,
// unchanged: beside this program in the build tree, in libexec/trevlo once installed.
#include "CliVersion.h"
#include "ExecutablePath.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s\n", CliVersionLine().c_str());
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    const std::string self = trevlo::version::RunningExecutablePath();
    const std::string folder = self.substr(0, self.rfind('/') + 1);
    std::string engine = folder + "trevlo-cli-engine";
    if (access(engine.c_str(), X_OK) != 0)
        engine = folder + "../libexec/trevlo/trevlo-cli-engine";
    execv(engine.c_str(), argv);
    std::fprintf(stderr, "trevlo-cli: could not start %s (%s)\n", engine.c_str(),
                 std::strerror(errno));
    return 1;
}
