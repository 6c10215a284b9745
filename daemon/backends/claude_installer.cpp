/*
 * Fetches an installer script with curl into a fresh temporary file, runs it with bash and reports
 * either nothing or one failure text. Both steps share one deadline, and their output is gathered
 * so that the failure text can quote its last lines. The script file is removed on every return
 * after its creation.
 */
#include "daemon/backends/claude_installer.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "base/child_process.hpp"
#include "daemon/backends/backend_timings.hpp"
#include "daemon/backends/claude_program.hpp"
#include "daemon/backends/text_util.hpp"

namespace wendro::daemon::backends {
namespace {

using Clock = std::chrono::steady_clock;

// At least 1 ms, even past the deadline, so a step that starts late gets a tiny positive limit and
// not zero or a negative one.
std::chrono::milliseconds time_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max(left, std::chrono::milliseconds(1));
}

}  // namespace

std::string claude_installer_url() {
  return env_text("WENDRO_CLAUDE_INSTALLER").value_or(kDefaultInstallerUrl);
}

std::optional<std::string> install_claude_code(const std::string& url) {
  auto deadline = Clock::now() + backend_timings().installer;
  const char* tmpdir = std::getenv("TMPDIR");
  // mkostemp replaces the X characters in this string in place, so from then on it holds the real
  // path that curl, bash and the remover use.
  std::string pattern =
      std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/wendro-claude-installer.XXXXXX";
  // mkostemp makes the file 0600 and ours alone, so nobody swaps the script between the
  // download and the run.
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    return "couldn't run the installer: creating " + pattern + ": " + std::strerror(errno);
  }
  ::close(fd);
  struct Remove {
    std::string path;
    ~Remove() { ::unlink(path.c_str()); }
  } remove_script{pattern};

  const char* home_env = std::getenv("HOME");
  std::string home = home_env ? home_env : "";
  // Each call measures the time left anew: if the download took 20 seconds of the limit, the
  // script gets the limit less 20 seconds.
  auto run = [&](std::vector<std::string> argv) {
    base::ChildSpec spec;
    spec.argv = std::move(argv);
    if (!home.empty()) spec.cwd = home;
    spec.in = base::Stdio::kNull;
    spec.out = spec.err = base::Stdio::kPipe;
    spec.own_process_group = true;
    return base::run_captured(std::move(spec), {}, time_left(deadline));
  };
  std::string output;
  auto gather = [&](const base::Captured& c) {
    output += c.out;
    output += '\n';
    output += c.err;
    output += '\n';
  };

  // No shell line: a cut-off download must never run, and curl's own failure must show.
  auto fetched =
      run({"curl", "-fsSL", "--proto", "=https", "--proto-redir", "=https", "-o", pattern, url});
  if (!fetched) return "couldn't run the installer: " + fetched.error().to_string();
  if (fetched->timed_out) return std::string("installing Claude Code timed out");
  gather(*fetched);
  // With -f curl turns an HTTP error into a failing status, so a server's error page is not run as
  // a script.
  if (fetched->status.success()) {
    auto ran = run({"bash", pattern});
    if (!ran) return "couldn't run the installer: " + ran.error().to_string();
    if (ran->timed_out) return std::string("installing Claude Code timed out");
    gather(*ran);
    // A good exit status is not enough. The search falls back to a bare name when it finds
    // nothing, so the file test decides.
    if (ran->status.success() && is_regular_file(find_claude_binary())) return std::nullopt;
  }
  return "installing Claude Code failed: " + output_tail(utf8_lossy(output));
}

std::string output_tail(std::string_view text) {
  std::vector<std::string> kept;
  std::size_t start = 0;
  // The bound includes the size, so text without a final newline and empty text both pass through;
  // the empty last piece is dropped below.
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    std::string_view t = trim(line);
    if (!t.empty() && t.substr(0, 8) != "https://") kept.emplace_back(t);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  std::string out;
  // With five kept lines this starts at index 2 and joins the last three; with two it starts at 0.
  std::size_t from = kept.size() > 3 ? kept.size() - 3 : 0;
  for (std::size_t i = from; i < kept.size(); ++i) {
    if (!out.empty()) out += " / ";
    out += kept[i];
  }
  return out;
}

}  // namespace wendro::daemon::backends
