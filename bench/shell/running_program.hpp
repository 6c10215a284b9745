#pragma once

// A program under measurement, its output read all along on a thread of its own so that a full
// pipe never stalls it.

#include <memory>
#include <optional>

#include "base/child_process.hpp"
#include "bench/shell/output_reader.hpp"

namespace wendro::bench {

struct RunningProgram {
  base::Child child;
  std::unique_ptr<OutputReader> output;

  /// SIGTERM, then waits for the program and (up to 5 s) for its stream to end.
  void stop();
};

/// Starts `spec`; the stream read is its standard error when that is a pipe, else its standard
/// output. A failure is printed after `who`.
std::optional<RunningProgram> start_program(const base::ChildSpec& spec, const char* who);

}  // namespace wendro::bench
