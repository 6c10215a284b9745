/*
 * Filters the parent's environment for child processes and reads the deepest message of an error
 * chain.
 */
#include "daemon/backends/child_env.hpp"

#include <cerrno>
#include <cstring>
#include <string_view>

extern char** environ;

namespace wendro::daemon::backends {

std::vector<std::string> environment_without_api_keys() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    // An entry without '=' counts whole as the name. Names are compared in full, so a longer one
    // with the same start stays.
    std::string_view name = entry.substr(0, entry.find('='));
    if (name == "ANTHROPIC_API_KEY" || name == "ANTHROPIC_AUTH_TOKEN") continue;
    env.emplace_back(entry);
  }
  return env;
}

bool is_not_found(const base::Error& error) {
  return error.chain().back() == std::strerror(ENOENT);
}

std::string innermost(const base::Error& error) { return error.chain().back(); }

}  // namespace wendro::daemon::backends
