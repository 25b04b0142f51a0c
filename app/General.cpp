/*
 * Derives the program's name from the executable's path and splits its version text at the dots.
 * The version is read at first need into a shared global, which GeneralInitialization empties.
 */
#include "General.h"

#include "ExecutablePath.h"
#include "FileVersion.h"

std::string ProgramName;
std::string ProgramVersion;

void LoadProgramVersion()
{
    if (ProgramVersion.empty())
        ProgramVersion = ReadFileVersion(trevlo::version::RunningExecutablePath());
}

int LastCharPos(char c, const std::string& text)
{
    for (std::size_t i = text.size(); i > 0; --i) {
        if (text[i - 1] == c)
            return static_cast<int>(i);
    }
    return 0;
}

std::string VersionMainPart()
{
    LoadProgramVersion();
    const int a = LastCharPos('.', ProgramVersion);
    if (a <= 1)
        return {};
    std::string r = ProgramVersion.substr(0, static_cast<std::size_t>(a - 1));
    const int b = LastCharPos('.', r);
    if (b > 1)
        r.erase(static_cast<std::size_t>(b - 1), 1);
    return r;
}

std::string VersionBuildPart()
{
    LoadProgramVersion();
    const int a = LastCharPos('.', ProgramVersion);
    if (a >= 1)
        return ProgramVersion.substr(static_cast<std::size_t>(a));
    return {};
}

std::string StripExtension(const std::string& text)
{
    const int a = LastCharPos('.', text);
    // A dot in first place is no extension: ".name" stays whole.
    if (a > 1)
        return text.substr(0, static_cast<std::size_t>(a - 1));
    return text;
}

void GeneralInitialization()
{
    ProgramVersion.clear();
    const std::string path = trevlo::version::RunningExecutablePath();
    const std::size_t slash = path.find_last_of('/');
    ProgramName = StripExtension(slash == std::string::npos ? path : path.substr(slash + 1));
}

void GeneralFinalization()
{
    ProgramName.clear();
    ProgramVersion.clear();
}
