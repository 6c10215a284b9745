#include "shell/idle.hpp"

#include <signal.h>

#include <cstdlib>
#include <filesystem>

#include "accounts/text.hpp"
#include "base/log.hpp"

namespace wendro::shell {

std::string LockCommand::for_shell() const {
  if (command_line) return text;
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

LockCommand lock_command() {
  if (const char* value = std::getenv("WENDRO_LOCK_CMD");
      value && *value && accounts::is_valid_utf8(value)) {
    return {value, true};
  }
  const char* path = std::getenv("PATH");
  for (std::string_view dir : accounts::split_fields(path ? path : "", ':')) {
    // An empty PATH entry is the current folder, as the shell's lookup has it.
    const std::string folder = dir.empty() ? "." : std::string(dir);
    std::error_code error;
    const std::string candidate = folder + "/wendro-lock";
    if (std::filesystem::is_regular_file(candidate, error)) return {candidate, false};
  }
  return {kInstalledLock, false};
}

std::optional<std::vector<std::string>> swayidle_args(const IdleMinutes& idle,
                                                      const std::string& lock) {
  if (idle.lock == 0 && idle.screen_off == 0) return std::nullopt;
  std::vector<std::string> args = {"swayidle", "-w"};
  if (idle.lock > 0) {
    args.insert(args.end(), {"timeout", std::to_string(idle.lock * 60), lock});
  }
  if (idle.screen_off > 0) {
    args.insert(args.end(), {"timeout", std::to_string(idle.screen_off * 60),
                             "wlopm --off '*'", "resume", "wlopm --on '*'"});
  }
  args.insert(args.end(), {"before-sleep", lock});
  return args;
}

IdleState::~IdleState() {
  if (child_) child_->release();
}

void IdleState::restart(const IdleMinutes& idle) {
  if (last_ && *last_ == idle) return;
  if (child_) {
    child_->kill(SIGTERM);
    (void)child_->wait();
    child_.reset();
  }
  last_ = idle;
  const std::string lock = lock_command().for_shell();
  auto args = swayidle_args(idle, lock);
  if (!args) {
    base::log_line("idle lock and screen-off are off");
    return;
  }
  base::ChildSpec spec;
  spec.argv = std::move(*args);
  spec.out = base::Stdio::kNull;
  // It goes with the shell however the shell ends (a crash too), so a shell started again never
  // finds a second one locking the screen on an old time-out. The main thread starts it and
  // lives as long as the shell.
  spec.parent_death_signal = SIGTERM;
  auto started = base::Child::spawn(spec);
  if (!started) {
    base::log_line("couldn't start swayidle: " + started.error().to_string());
    return;
  }
  child_.emplace(std::move(started).value());
  base::log_line("idle: lock after " + std::to_string(idle.lock) + " min, screen off after " +
                 std::to_string(idle.screen_off) + " min (0 = never)");
}

}  // namespace wendro::shell
