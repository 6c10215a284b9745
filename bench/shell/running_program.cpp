/*
 * Starts a child with an OutputReader on one of its pipes, and shuts it down by signal, wait and
 * end of stream, in that order.
 */
#include "bench/shell/running_program.hpp"

#include <signal.h>

#include <chrono>
#include <cstdio>

namespace wendro::bench {

void RunningProgram::stop() {
  child.kill(SIGTERM);
  (void)child.wait();
  // The engine's helpers hold the stream until they notice their parent is gone.
  output->wait_end(OutputReader::Clock::now() + std::chrono::seconds(5));
}

std::optional<RunningProgram> start_program(const base::ChildSpec& spec, const char* who) {
  auto child = base::Child::spawn(spec);
  if (!child) {
    std::fprintf(stderr, "%s: %s\n", who, child.error().to_string().c_str());
    return std::nullopt;
  }
  const int fd =
      spec.err == base::Stdio::kPipe ? child->stderr_pipe().get() : child->stdout_pipe().get();
  // The reader holds only the descriptor's number. RunningProgram declares output after child, so
  // the reader's thread is joined before the child is destroyed.
  auto output = std::make_unique<OutputReader>(fd);
  return RunningProgram{std::move(child).value(), std::move(output)};
}

}  // namespace wendro::bench
