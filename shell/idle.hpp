#pragma once

// Idle locking and screen blanking through the outside idle daemon `swayidle`, and the lock
// command it runs.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/child_process.hpp"
#include "shell/idle_settings.hpp"

namespace wendro::shell {

/// Where the lock screen program is installed, when neither the setting nor PATH names one.
inline constexpr const char* kInstalledLock = "/usr/libexec/wendroshell/bin/wendro-lock";

/// The lock command: `WENDRO_LOCK_CMD` (a command line), else the first regular file
/// `wendro-lock` on PATH, else the installed one (both program paths).
struct LockCommand {
  std::string text;
  bool command_line = false;  ///< true for `WENDRO_LOCK_CMD`, which may carry arguments
  /// As one command line for swayidle's `sh -c`: a program path is single-quoted.
  std::string for_shell() const;
};
LockCommand lock_command();

/// The swayidle arguments for the two time-outs in minutes (0 = never); none when both are 0.
std::optional<std::vector<std::string>> swayidle_args(const IdleMinutes& idle,
                                                      const std::string& lock);

class IdleState {
 public:
  IdleState() = default;
  IdleState(const IdleState&) = delete;
  IdleState& operator=(const IdleState&) = delete;
  /// Leaves swayidle to end with the shell's process (it was started to die with it), so the
  /// shell's own exit paths and a crash treat it alike.
  ~IdleState();

  /// Applies the time-outs: swayidle is replaced only when they changed.
  void restart(const IdleMinutes& idle);

 private:
  std::optional<base::Child> child_;
  std::optional<IdleMinutes> last_;
};

}  // namespace wendro::shell
