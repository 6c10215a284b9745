#pragma once

#include <optional>
#include <string>
#include <vector>

namespace wendro::accounts {

/// Runs `busctl --system ARGS...` with standard input and standard error on the null device
/// and waits for it. Its standard output as text (ill-formed UTF-8 replaced), or none when it
/// cannot be started or exits with any status but 0. The program is looked up on PATH.
std::optional<std::string> busctl_output(const std::vector<std::string>& args);

}  // namespace wendro::accounts
