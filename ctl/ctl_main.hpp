#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include "proto/daemon_client.hpp"

namespace wendro::ctl {

/// Where a run reads and writes, and how long its daemon call may wait.
struct Io {
  int in = STDIN_FILENO;
  int out = STDOUT_FILENO;
  int err = STDERR_FILENO;
  proto::CallTimeouts timeouts;
};

/// Runs one command from the arguments after the program name: prints the result on `out` and
/// returns 0, or reports the failure on `err` ("Error: ..." with its causes) and returns 1.
/// "sandbox" does not return when it succeeds: the process becomes the sandboxed command.
int ctl_main(const std::vector<std::string>& args, const Io& io = {});

}  // namespace wendro::ctl
