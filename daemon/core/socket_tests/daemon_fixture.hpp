#pragma once

// The real wendrod in a temporary folder of its own: its program copied beside a test client
// under the shell's name (so that client is the shell), another copy as the host program (a
// window frame), and a third copy elsewhere (other). Its socket, data, apps and home folders
// lie in the same temporary folder; its log goes to a file the test reads.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/child_process.hpp"
#include "base/result.hpp"
#include "testing/test_env.hpp"

namespace wendro::daemon::testing {

enum class As { kShell, kFrame, kOther };

class Daemon {
 public:
  Daemon();
  ~Daemon();

  /// Extra environment for the next start ("NAME=VALUE").
  void add_env(std::string entry) { env_.push_back(std::move(entry)); }
  /// The daemon's open-file limit (soft and hard) for the next start.
  void set_open_files(int limit) { open_files_ = limit; }
  /// Starts wendrod and waits (up to 2 minutes) until it answers on its socket.
  void start();
  /// Starts wendrod without waiting; for start-ups that are meant to fail.
  base::Child spawn() const;
  /// SIGTERM (or another signal), then waits; the exit status.
  base::ExitStatus stop(int signal = 15);
  /// Sends a signal and returns at once.
  void signal(int signal);
  /// Waits at most `limit` for the daemon to end: its exit status, or none when it still runs
  /// then (it is killed when the fixture goes).
  std::optional<base::ExitStatus> wait_within(std::chrono::milliseconds limit);
  bool running() const { return child_.has_value(); }

  /// Sends the lines as the given caller and gives back the lines it read: `lines` of them, or
  /// (when negative) all until the daemon closed the connection.
  std::vector<std::string> send(As who, const std::vector<std::string>& requests,
                                int lines = -1) const;
  /// One request as that caller; its parsed reply.
  nlohmann::json call(As who, const std::string& method,
                      const nlohmann::json& params = nullptr) const;
  /// The same from inside a bubblewrap sandbox of the test's own, as in an app's sandbox: every
  /// namespace unshared, the caller's program and the socket bound at their own paths.
  nlohmann::json call_sandboxed(As who, const std::string& method,
                                const nlohmann::json& params = nullptr) const;

  /// The daemon's log so far.
  std::string log() const;
  /// Waits (up to a minute) until the log holds `text`.
  bool wait_for_log(const std::string& text) const;

  const std::string& root() const { return dir_.path(); }
  const std::string& socket() const { return socket_; }
  std::string data_dir() const { return dir_ / "xdg/wendro"; }
  std::string wendrod_path() const { return dir_ / "bin/wendrod"; }
  std::string shell_path() const { return dir_ / "bin/wendroctl"; }
  std::string host_path() const { return dir_ / "host/wendro-host"; }
  std::string other_path() const { return dir_ / "other/wendroctl"; }
  /// A folder placed first on the daemon's PATH (for a fake apt).
  std::string path_dir() const { return dir_ / "path"; }
  pid_t pid() const { return child_ ? child_->pid() : -1; }

 private:
  base::ChildSpec spec() const;
  std::vector<std::string> run_client(std::vector<std::string> argv, int lines) const;
  std::string program_of(As who) const;

  wendro::testing::TempDir dir_;
  std::string socket_;
  std::vector<std::string> env_;
  std::optional<base::Child> child_;
  int open_files_ = 0;
};

/// A raw connection to a Unix socket, for bytes the test client can't send.
class RawClient {
 public:
  explicit RawClient(const std::string& path);
  ~RawClient();
  bool connected() const { return fd_ >= 0; }
  void write(const std::string& bytes) const;
  void shutdown_write() const;
  /// One line without its "\n"; none at the end of input or after `timeout`.
  std::optional<std::string> read_line(
      std::chrono::milliseconds timeout = std::chrono::seconds(60));
  /// True when the daemon has closed the connection (end of input) within the time-out.
  bool closed_by_peer(std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  int fd_ = -1;
  std::string pending_;
};

/// Writes the one-page app "notes" (version 1.0.0) into `dir`: its manifest, with
/// `manifest_extra` after the app's own keys, and `src/index.html`.
base::Status write_notes_app(const std::string& dir, const std::string& manifest_extra = "");

/// What a program wrote on its standard output, once it ended; empty when it couldn't start.
std::string program_output(std::vector<std::string> argv);
/// The same for "git -C {dir} {args...}".
std::string git(const std::string& dir, const std::vector<std::string>& args);

}  // namespace wendro::daemon::testing
