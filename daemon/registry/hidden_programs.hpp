#pragma once

#include <string>
#include <vector>

#include "daemon/core/state.hpp"

namespace wendro::daemon::registry {

/// The system's own programs lying beside the shell's programs (the daemon, the shell, the
/// command line, the greeter and the window host) that exist as files, without the host program
/// the sandbox itself runs. A sandbox binds /dev/null over each: code in it must not run the
/// programs that give a caller its class, whatever folder of theirs the sandbox shows.
std::vector<std::string> programs_to_hide(const core::State& state);

}  // namespace wendro::daemon::registry
