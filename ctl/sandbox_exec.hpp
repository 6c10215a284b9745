#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"

namespace wendro::ctl {

/// The user's command after the app id: every leading "--" dropped; a "--" after the first
/// other word belongs to the command.
std::vector<std::string> skip_separator(std::vector<std::string> words);

/// Replaces the process with `wrapper` (the sandbox command line the daemon gave, program
/// first, looked up on PATH when it has no slash) followed by `command`, keeping the
/// environment, working directory and standard streams. Returns only when that fails: the
/// operating system's error, or a fault of its own for an empty wrapper.
base::Error exec_in_sandbox(const std::vector<std::string>& wrapper,
                            const std::vector<std::string>& command);

}  // namespace wendro::ctl
