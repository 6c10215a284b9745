#include "greeter/power.hpp"

#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "accounts/text.hpp"
#include "base/child_process.hpp"

namespace wendro::greeter {

std::string exit_status_text(int raw) {
  if (WIFEXITED(raw)) return "exit status: " + std::to_string(WEXITSTATUS(raw));
  if (WIFSIGNALED(raw)) {
    int sig = WTERMSIG(raw);
    std::string text = "signal: " + std::to_string(sig);
    if (const char* abbrev = ::sigabbrev_np(sig)) text += std::string(" (SIG") + abbrev + ")";
    if (WCOREDUMP(raw)) text += " (core dumped)";
    return text;
  }
  return "unrecognized wait status: " + std::to_string(raw);
}

std::string_view power_action_word(std::string_view verb) {
  if (verb == "poweroff") return "shut down";
  if (verb == "reboot") return "restart";
  return verb;
}

bool probe_power() {
  base::ChildSpec virt;
  virt.argv = {"systemd-detect-virt", "--quiet"};
  virt.in = base::Stdio::kNull;
  if (auto child = base::Child::spawn(virt)) {
    auto status = child->wait();
    if (status && status->success()) return false;
  }
  base::ChildSpec busctl;
  busctl.argv = {"busctl", "call", "org.freedesktop.login1", "/org/freedesktop/login1",
                 "org.freedesktop.login1.Manager", "CanSuspend"};
  busctl.in = base::Stdio::kNull;
  busctl.out = base::Stdio::kPipe;
  auto run = base::run_captured(std::move(busctl));
  if (!run) return false;
  return accounts::trim_unicode(accounts::lossy_utf8(run->out)) == "s \"yes\"";
}

std::optional<std::string> run_power_action(const std::string& verb) {
  base::ChildSpec spec;
  spec.argv = {"systemctl", "--check-inhibitors=no", verb};
  spec.in = base::Stdio::kNull;
  spec.out = base::Stdio::kNull;
  spec.err = base::Stdio::kPipe;
  auto child = base::Child::spawn(spec);
  if (!child) {
    // The cause is the system's reason ("No such file or directory").
    auto causes = child.error().causes();
    return "couldn't run systemctl: " +
           (causes.empty() ? child.error().message() : causes.back());
  }
  std::string err;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(child->stderr_pipe().get(), buffer, sizeof buffer);
    if (n > 0) {
      err.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  child->stderr_pipe().reset();
  // Waited for here rather than through the child object, which keeps no core-dump flag.
  pid_t pid = child->release();
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0) {
    if (errno != EINTR) return "couldn't run systemctl: " + std::string(::strerror(errno));
  }
  if (WIFEXITED(raw) && WEXITSTATUS(raw) == 0) return std::nullopt;
  std::string text = accounts::lossy_utf8(err);
  for (auto line : accounts::split_lines(text)) {
    auto trimmed = accounts::trim_unicode(line);
    if (!trimmed.empty()) {
      return "Couldn't " + std::string(power_action_word(verb)) + ": " + std::string(trimmed);
    }
  }
  return "systemctl " + verb + " failed (" + exit_status_text(raw) + ")";
}

}  // namespace wendro::greeter
