#pragma once

#include <string>

namespace trevlo::version {

// Full path of the running executable, or "" when the system does not tell.
[[nodiscard]] std::string RunningExecutablePath();

} // namespace trevlo::version
