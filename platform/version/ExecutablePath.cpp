/*
 * Resolves the /proc/self/exe link to the running program's path; a failed read gives an empty
 * string.
 */
#include "ExecutablePath.h"

#include <filesystem>
#include <system_error>

namespace trevlo::version {

std::string RunningExecutablePath()
{
    std::error_code error;
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

} // namespace trevlo::version
