/*
 * Runs wendroctl as a child process with piped streams and hands back what it printed and how it
 * ended. on_socket prepares the usual run, and run_wendroctl turns a run into a child
 * specification. The environment is copied from the test process without the unset names, and the
 * run's own settings are passed as overrides.
 */
#include "ctl/ctl_process.hpp"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "testing/test_env.hpp"

extern char** environ;

namespace wendro::ctl::testing {

CtlRun on_socket(const std::string& socket, std::vector<std::string> args, std::string input) {
  CtlRun run;
  run.args = std::move(args);
  run.env = {"WENDRO_SOCKET=" + socket};
  run.input = std::move(input);
  return run;
}

base::Captured run_wendroctl(const CtlRun& run) {
  base::ChildSpec spec;
  spec.argv.push_back(run.program ? *run.program : wendro::testing::program("wendroctl"));
  spec.argv.insert(spec.argv.end(), run.args.begin(), run.args.end());
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    const std::string item = *entry;
    // An entry without "=" counts as a name as a whole.
    const std::string name = item.substr(0, item.find('='));
    if (std::find(run.unset.begin(), run.unset.end(), name) == run.unset.end()) {
      env.push_back(item);
    }
  }
  spec.env = std::move(env);
  spec.env_overrides = run.env;
  spec.cwd = run.cwd;
  spec.in = base::Stdio::kPipe;
  spec.out = base::Stdio::kPipe;
  spec.err = base::Stdio::kPipe;
  // Long enough for the one case that waits out the client's own 10 s receive limit.
  auto captured = base::run_captured(spec, run.input, std::chrono::seconds(30));
  // Only a failure to run the child throws; a failing exit status is returned for the test to
  // check.
  if (!captured) throw std::runtime_error("cannot run wendroctl: " + captured.error().to_string());
  return std::move(captured).value();
}

}  // namespace wendro::ctl::testing
