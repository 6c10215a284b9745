#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/child_process.hpp"

namespace wendro::ctl::testing {

/// How a test runs the built `wendroctl`.
struct CtlRun {
  std::vector<std::string> args;  ///< after the program name
  /// NAME=VALUE set on top of the test's environment (WENDRO_SOCKET, most often).
  std::vector<std::string> env;
  /// Names removed from the environment before `env` is applied.
  std::vector<std::string> unset;
  std::string input;               ///< standard input (a pipe)
  std::optional<std::string> cwd;  ///< the test's own folder when none
  std::optional<std::string> program;  ///< a copy of wendroctl run instead of the bin folder's
};

/// A run of `args` against the daemon listening on `socket`, with `input` on standard input.
CtlRun on_socket(const std::string& socket, std::vector<std::string> args, std::string input = {});

/// Runs `wendroctl` from the bin folder to its end and collects its output streams.
base::Captured run_wendroctl(const CtlRun& run);

}  // namespace wendro::ctl::testing
