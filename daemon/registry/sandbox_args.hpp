#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wendro::daemon::registry {

/// What one sandboxed program may see and do.
struct SandboxSpec {
  std::optional<std::string> wayland_socket;  ///< bound at the in-sandbox display path
  std::string host_program;                   ///< read-only at its own path
  std::string sdk_folder;                     ///< read-only at its own path
  std::string state_dir;                      ///< read-write at its own path
  std::vector<std::string> writable;          ///< further read-write folders
  std::optional<std::string> package_dir;     ///< read-only at its own path
  std::optional<std::string> daemon_socket;   ///< bound so the program can connect
  bool network = false;
  /// Files hidden under /dev/null, bound over each after every other bind: inside they read as
  /// nothing and can't be run.
  std::vector<std::string> hidden_programs;
};

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

/// Home folder inside the sandbox when `HOME` is unset, empty or not UTF-8.
inline constexpr const char* kFallbackHome = "/home/wendro";

/// bubblewrap's arguments for `spec` (without "bwrap" and without the program to run): the
/// whole boundary of an app. `env` is set inside after the standard variables.
std::vector<std::string> sandbox_args(const SandboxSpec& spec, const EnvPairs& env);

/// Appends "--setenv", name, value.
void push_setenv(std::vector<std::string>& args, const std::string& name,
                 const std::string& value);

}  // namespace wendro::daemon::registry
