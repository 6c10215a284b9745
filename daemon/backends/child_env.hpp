#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"

namespace wendro::daemon::backends {

/// The daemon's own environment without `ANTHROPIC_API_KEY` and `ANTHROPIC_AUTH_TOKEN`, so
/// Claude Code uses the user's sign-in and never a key meant for the API backend.
std::vector<std::string> environment_without_api_keys();

/// Whether a start failure of a child means the program does not exist.
bool is_not_found(const base::Error& error);

/// The system's own reason of an error: its innermost message.
std::string innermost(const base::Error& error);

}  // namespace wendro::daemon::backends
