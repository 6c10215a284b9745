#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace wendro::base {

/// Where one of a child's standard streams goes.
enum class Stdio { kInherit, kNull, kPipe };

/// How to start a program: an argument vector, never a shell command line.
struct ChildSpec {
  /// argv[0] is the program; without a "/" it is looked up on the caller's PATH.
  std::vector<std::string> argv;
  /// The child's whole environment; none means the caller's own.
  std::optional<std::vector<std::string>> env;
  /// NAME=VALUE entries set on top of `env` (or of the inherited environment).
  std::vector<std::string> env_overrides;
  std::optional<std::string> cwd;
  Stdio in = Stdio::kNull;
  Stdio out = Stdio::kInherit;
  Stdio err = Stdio::kInherit;
  /// Puts the child in a process group of its own, so `kill` reaches what it starts too.
  bool own_process_group = false;
  /// Descriptors handed to the child besides its standard streams: the n-th becomes descriptor
  /// 3 + n there. Every other descriptor of the caller is closed in the child, whether or not it
  /// was opened close-on-exec, so a program starts with only what was meant for it.
  std::vector<int> pass_fds;
  /// A signal the child gets when the thread that started it ends (0: none), so a helper that
  /// lives as long as its owner never outlives it, however the owner ends. The C library's
  /// spawn cannot set it, so the child is started through util-linux's `setpriv`, which sets it
  /// and then becomes the program.
  int parent_death_signal = 0;
};

/// How a child ended.
struct ExitStatus {
  bool exited = false;  ///< ended by exit(); `code` holds the status
  int code = -1;
  int signal = 0;  ///< the signal that killed it, when not `exited`
  bool success() const { return exited && code == 0; }
  std::string describe() const;  ///< "exit status 3", "killed by signal 9"
};

/// A started program. The owner kills and reaps it when dropped without `wait`, so a child
/// never outlives the object that started it by accident.
class Child {
 public:
  static Result<Child> spawn(const ChildSpec& spec);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  /// A pidfd for the child (readable when it has exited), or -1 on kernels without pidfds.
  int pidfd() const { return pidfd_.get(); }

  UniqueFd& stdin_pipe() { return in_; }
  UniqueFd& stdout_pipe() { return out_; }
  UniqueFd& stderr_pipe() { return err_; }

  /// Blocks until the child ends and reaps it.
  Result<ExitStatus> wait();
  /// Reaps the child if it has ended; none while it still runs.
  std::optional<ExitStatus> try_wait();
  /// Sends a signal to the child (to its process group when it has one of its own).
  void kill(int signal);
  /// Gives up ownership: the child is neither killed nor reaped by this object.
  pid_t release();

 private:
  Child() = default;
  void reap_now();

  pid_t pid_ = -1;
  bool group_ = false;
  UniqueFd pidfd_, in_, out_, err_;
};

/// The reading end of a pipe that holds `text` and then ends, for a child to read on a
/// descriptor of `ChildSpec::pass_fds`. The text must fit in the pipe (64 KiB).
Result<UniqueFd> pipe_holding(std::string_view text);

/// What `run_captured` collected.
struct Captured {
  ExitStatus status;
  std::string out;
  std::string err;
  bool timed_out = false;
};

/// Runs a program to its end, feeding `input` to its standard input when `spec.in` is a pipe
/// and collecting the streams set to kPipe. With a time-out the child (and its group) is killed
/// when time runs out; `timed_out` then tells so. Fails only when the program cannot be started.
Result<Captured> run_captured(ChildSpec spec, std::string_view input = {},
                              std::optional<std::chrono::milliseconds> timeout = std::nullopt);

}  // namespace wendro::base
