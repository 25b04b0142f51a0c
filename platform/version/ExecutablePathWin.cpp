#include "ExecutablePath.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <vector>

namespace trevlo::version {

std::string RunningExecutablePath()
{
    // Long paths do not fit MAX_PATH: grow until the name is whole.
    std::vector<wchar_t> wide(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, wide.data(), DWORD(wide.size()));
        if (length == 0)
            return {};
        if (length < wide.size()) {
            const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(length), nullptr, 0,
                                                  nullptr, nullptr);
            std::string path(std::size_t(bytes), '\0');
            WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(length), path.data(), bytes, nullptr,
                                nullptr);
            // With '/' between the folders, as Qt gives paths too: the file's own name is then
            // what follows the last '/' on every platform, and Windows' file functions take it.
            std::replace(path.begin(), path.end(), '\\', '/');
            return path;
        }
        if (wide.size() >= 32768)
            return {};
        wide.resize(wide.size() * 2);
    }
}

} // namespace trevlo::version
