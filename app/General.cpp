#include "General.h"

#include "ExecutablePath.h"
#include "VersionBlock.h"
#include "VersionInfo.h"

#include <cstdio>

std::string ProgramName;
std::string ProgramVersion;

std::string ReadFileVersion(const std::string& path)
{
    using namespace trevlo::version;
    const std::vector<std::uint8_t> block = ReadVersionBlock(path);
    if (block.empty())
        return {};
    const auto translation = QueryVersionValue(block, TranslationKey);
    if (!translation || translation->size() < 4)
        return {};
    // Only the first translation entry counts: language, then code page.
    const unsigned language = (*translation)[0] | ((*translation)[1] << 8);
    const unsigned codePage = (*translation)[2] | ((*translation)[3] << 8);
    char key[64];
    std::snprintf(key, sizeof key, "\\StringFileInfo\\%04X%04X\\FileVersion", language, codePage);
    const auto text = QueryVersionValue(block, key);
    if (!text)
        return {};
    std::string result;
    for (const std::uint8_t c : *text) {
        if (c == 0)
            break;
        result += static_cast<char>(c);
    }
    return result;
}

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
