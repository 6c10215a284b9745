/*
 * Installs the program if needed and signs the user in on a background thread, while requests
 * start the setup, pass on a pasted code and read the status. Progress lives in the daemon state
 * under its lock, where a running state also keeps a second setup from starting. Pasted codes
 * travel through a CodeChannel whose sender is stored in that state until the task ends. The task
 * closes the channel, removes its sender, calls the browser closer and only then publishes the
 * final state. A separate count of running tasks lets a caller wait until none is left.
 */
#include "daemon/backends/claude_setup.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/child_process.hpp"
#include "base/log.hpp"
#include "daemon/backends/backend_timings.hpp"
#include "daemon/backends/child_env.hpp"
#include "daemon/backends/claude_installer.hpp"
#include "daemon/backends/claude_program.hpp"
#include "daemon/backends/text_util.hpp"
#include "daemon/core/http/url.hpp"
#include "daemon/core/usage.hpp"

namespace wendro::daemon::backends {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kTurnedOff = "Claude Code setup is turned off";
constexpr const char* kNotACode = "that doesn't look like a code";
constexpr const char* kNotWaiting = "Claude Code isn't waiting for a code (start the setup again)";
constexpr const char* kSigningIn =
    "Sign in in the window that opened. This finishes by itself; if the page shows a code "
    "instead, paste it here.";
constexpr const char* kDone = "Claude Code is signed in. Apps are created with it now.";

/// The codes a user pasted, on their way to the waiting sign-in. Readable through `fd` while a
/// code waits; refuses codes once the sign-in stopped listening.
class CodeChannel {
 public:
  // Non-blocking because pop reads the counter even when no code waits; a blocking read would then
  // hang with the lock held.
  CodeChannel() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  // The test and the queueing share one lock with close, so a code is either queued before the
  // close or refused. False means refused.
  bool push(std::string code) {
    std::lock_guard lock(mu_);
    if (!listening_) return false;
    codes_.push_back(std::move(code));
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(event_.get(), &one, sizeof one);
    return true;
  }

  // Reading an eventfd returns the whole count and resets it to 0. With two codes waiting, the
  // count of 2 is gone after the first pop, so 1 is written back and poll wakes again for the
  // second code.
  std::optional<std::string> pop() {
    std::lock_guard lock(mu_);
    std::uint64_t count;
    [[maybe_unused]] ssize_t n = ::read(event_.get(), &count, sizeof count);
    if (codes_.empty()) return std::nullopt;
    std::string code = std::move(codes_.front());
    codes_.pop_front();
    if (!codes_.empty()) {
      std::uint64_t one = 1;
      n = ::write(event_.get(), &one, sizeof one);
    }
    return code;
  }

  bool listening() const {
    std::lock_guard lock(mu_);
    return listening_;
  }
  // Refuses later codes; the descriptor itself stays open as long as the channel lives.
  void close() {
    std::lock_guard lock(mu_);
    listening_ = false;
  }
  int fd() const { return event_.get(); }

 private:
  mutable std::mutex mu_;
  std::deque<std::string> codes_;
  bool listening_ = true;
  base::UniqueFd event_;
};

/// The sender kept in the state; `submit_claude_code` finds the channel behind it again.
struct CodeChannelSender {
  std::shared_ptr<CodeChannel> channel;
  // This drops the answer of push, so the submitting request takes the channel out of the sender
  // and calls push itself to learn of a refusal.
  void operator()(std::string code) const { channel->push(std::move(code)); }
};

// Shared by all setups of the process. The mutex guards both the count and the closer, and `idle`
// is notified when a task ends.
struct SetupTasks {
  std::mutex mu;
  std::condition_variable idle;
  int running = 0;
  SigninBrowserCloser closer;
};

SetupTasks& setup_tasks() {
  static SetupTasks tasks;
  return tasks;
}

bool credentials_present() {
  auto dir = claude_config_dir();
  return dir && is_regular_file(*dir + "/.credentials.json");
}

std::string home_dir() {
  const char* home = std::getenv("HOME");
  return home ? home : "";
}

// Falls back to the whole address when it has no readable host, so the message still names a
// source.
std::string installer_host(const std::string& url) {
  auto parsed = http::parse_url(url);
  if (parsed && !parsed->host.empty()) return parsed->host;
  return url;
}

// Capped at one minute, which keeps it within int; the sign-in loop asks again on each pass. A
// deadline in the past gives 0, so poll returns at once.
int millis_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<long long>(left.count(), 60'000));
}

/// Line-wise reader of one pipe; a last line without its end counts once the pipe closes.
struct LineReader {
  // Borrowed from the child, which must outlive the reader and stay where it is.
  base::UniqueFd* fd;
  std::string partial;
  bool open = true;

  /// Reads what is there now; false when nothing more was available.
  bool read_some(std::vector<std::string>& lines) {
    char chunk[8192];
    ssize_t n = ::read(fd->get(), chunk, sizeof chunk);
    if (n < 0) {
      // An interrupted read returns true so that a draining caller tries again, while false would
      // end its loop early.
      if (errno == EINTR) return true;
      if (errno == EAGAIN) return false;
      // Other read errors are treated as the end of the pipe.
      n = 0;
    }
    if (n == 0) {
      open = false;
      if (!partial.empty()) lines.push_back(std::exchange(partial, {}));
      return false;
    }
    partial.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    // Lines are passed on without their newline: "a\nb\nc" adds "a" and "b", and "c" stays in
    // `partial` for the next read.
    for (std::size_t nl; (nl = partial.find('\n', start)) != std::string::npos; start = nl + 1) {
      lines.push_back(partial.substr(start, nl - start));
    }
    partial.erase(0, start);
    return true;
  }
};

struct Outcome {
  bool ok = false;
  std::string message;
};

Outcome fail(std::string message) { return {false, std::move(message)}; }

// Runs the login command until it exits, collecting its output and forwarding pasted codes to its
// standard input. The descriptors and readers belong to this call; the channel is the caller's and
// may receive codes before the loop starts.
Outcome sign_in(const core::StatePtr& state, const std::string& claude,
                const std::string& wendroctl, CodeChannel& codes) {
  base::ChildSpec spec;
  spec.argv = {claude, "auth", "login"};
  spec.env = environment_without_api_keys();
  // BROWSER is the customary variable for the program that opens web pages, so a login that
  // honours it hands the sign-in page to wendroctl.
  spec.env_overrides = {"BROWSER=" + wendroctl};
  std::string home = home_dir();
  if (!home.empty()) spec.cwd = home;
  spec.in = spec.out = spec.err = base::Stdio::kPipe;
  spec.own_process_group = true;
  auto spawned = base::Child::spawn(spec);
  if (!spawned) return fail("couldn't start `claude auth login`: " + spawned.error().to_string());
  base::Child child = std::move(spawned).value();
  if (!child.stdin_pipe().valid()) return fail("no stdin");
  // The readers need non-blocking pipes: draining after the exit stops at EAGAIN, where a blocking
  // read could hang on a pipe that a leftover process still holds open.
  for (base::UniqueFd* fd : {&child.stdout_pipe(), &child.stderr_pipe()}) {
    ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);
  }
  LineReader out{&child.stdout_pipe(), {}, true}, err{&child.stderr_pipe(), {}, true};
  std::vector<std::string> log;
  auto deadline = Clock::now() + backend_timings().signin;

  for (;;) {
    if (Clock::now() >= deadline) return fail("signing in timed out (15 minutes)");
    pollfd fds[4] = {{out.open ? out.fd->get() : -1, POLLIN, 0},
                     {err.open ? err.fd->get() : -1, POLLIN, 0},
                     {codes.fd(), POLLIN, 0},
                     {child.pidfd(), POLLIN, 0}};
    int timeout = millis_left(deadline);
    // Without a pidfd nothing wakes poll when the program exits, so it is looked for at least
    // every 100 ms.
    if (child.pidfd() < 0) timeout = std::min(timeout, 100);
    int n = ::poll(fds, 4, timeout);
    if (n < 0 && errno != EINTR) return fail(std::strerror(errno));
    // A timeout or an interruption brings no events. With a pidfd the loop just starts over;
    // without one it must go on to the exit check below.
    if (n <= 0) {
      if (child.pidfd() >= 0) continue;
    }
    if (fds[0].revents != 0) out.read_some(log);
    if (fds[1].revents != 0) err.read_some(log);
    if (fds[2].revents != 0) {
      if (auto code = codes.pop()) {
        set_setup_state(*state, "signing-in", "Code sent; finishing\u2026");
        // The newline completes the input line, as the Enter key would.
        std::string line = *code + "\n";
        std::string_view rest(line);
        // A write may take only part of the line. If the program has closed its input, the write
        // fails with EPIPE, because setup_task blocks SIGPIPE on this thread.
        while (!rest.empty()) {
          ssize_t w = ::write(child.stdin_pipe().get(), rest.data(), rest.size());
          if (w < 0) {
            if (errno == EINTR) continue;
            return fail(std::strerror(errno));
          }
          rest.remove_prefix(static_cast<std::size_t>(w));
        }
      }
    }
    bool ended = fds[3].revents != 0;
    std::optional<base::ExitStatus> status;
    if (ended || child.pidfd() < 0) status = child.try_wait();
    if (!status) continue;
    // Lines written just before the end are still in the pipes: take them all first.
    while (out.open && out.read_some(log)) {
    }
    while (err.open && err.read_some(log)) {
    }
    // An unfinished last line is normally handed over when the pipe closes. If the pipe is still
    // held open, it is taken from the reader here so that the failure text can include it.
    if (!out.partial.empty()) log.push_back(std::exchange(out.partial, {}));
    if (!err.partial.empty()) log.push_back(std::exchange(err.partial, {}));
    // Both are required: a zero exit without a credentials file is reported as a failure.
    if (status->success() && credentials_present()) return {true, kDone};
    std::string joined;
    for (const auto& l : log) joined += l + "\n";
    return fail("signing in didn't finish: " + output_tail(utf8_lossy(joined)));
  }
}

// Installation is skipped when the program is already there. Each stage ends the setup with its
// own message, and the channel is used only in the last one.
Outcome run_setup(const core::StatePtr& state, CodeChannel& codes) {
  if (!is_regular_file(find_claude_binary())) {
    std::string url = claude_installer_url();
    set_setup_state(
        *state, "installing",
        "Installing Claude Code (the official installer from " + installer_host(url) + ")\u2026");
    if (auto failure = install_claude_code(url)) return fail(*failure);
  }
  // The helper is tested before the sign-in starts, because the login is told to open its page
  // with it.
  const std::string& wendroctl = state->sibling_programs[1];
  if (wendroctl.empty() || !is_regular_file(wendroctl)) {
    return fail("wendroctl isn't installed next to wendrod");
  }
  set_setup_state(*state, "signing-in", kSigningIn);
  // Searched again, since the installation may just have put the program in place.
  return sign_in(state, find_claude_binary(), wendroctl, codes);
}

void setup_task(core::StatePtr state, std::shared_ptr<CodeChannel> codes,
                std::vector<std::uint32_t> browsers_before) {
  // A code written after the program quit must fail as an error, not stop the daemon.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);

  Outcome outcome = run_setup(state, *codes);

  // Closed before the sender is removed, so a request that already holds the channel gets a
  // refusal and not a success for a code nobody will read.
  codes->close();
  {
    auto inner = core::lock_state(*state);
    if (inner->setup_code) {
      const auto* sender = inner->setup_code->target<CodeChannelSender>();
      // Compared by channel, so the task removes only the sender that belongs to it.
      if (sender && sender->channel == codes) inner->setup_code.reset();
    }
  }
  SigninBrowserCloser closer;
  {
    std::lock_guard lock(setup_tasks().mu);
    // Copied under the lock and called without it, so a slow closer does not hold up other users
    // of the shared data.
    closer = setup_tasks().closer;
  }
  // Called while the state still says that a setup is running; a new start is turned away until
  // the closer has returned.
  if (closer) closer(state, browsers_before);
  if (outcome.ok) {
    set_setup_state(*state, "done", outcome.message);
    core::refresh_usage_backend(*state);
  } else {
    set_setup_state(*state, "failed", outcome.message);
  }
  {
    std::lock_guard lock(setup_tasks().mu);
    // Comes after the final state has been set, so whoever waits for the count to reach 0 finds
    // the outcome published.
    --setup_tasks().running;
  }
  setup_tasks().idle.notify_all();
}

}  // namespace

// Only the exact values "0", "false" and "off" turn the setup off; an unset variable, an empty one
// or "OFF" leaves it on.
bool claude_setup_available() {
  const char* value = std::getenv("WENDRO_CLAUDE_SETUP");
  if (value == nullptr) return true;
  std::string_view v(value);
  return !(v == "0" || v == "false" || v == "off");
}

nlohmann::json claude_setup_status(const core::State& state) {
  std::string setup_state, message;
  {
    // The lock covers just the two copies; the file tests for the answer run after its release.
    auto inner = core::lock_state(state);
    setup_state = inner->setup_state.empty() ? "idle" : inner->setup_state;
    message = inner->setup_message;
  }
  return nlohmann::json{{"available", claude_setup_available()},
                        {"installed", is_regular_file(find_claude_binary())},
                        {"signed_in", credentials_present()},
                        {"setup", {{"state", setup_state}, {"message", message}}}};
}

void set_setup_state(const core::State& state, std::string setup_state, std::string message) {
  // Built before the strings are moved into the state, and logged after the lock is released.
  std::string line = "claude setup: " + setup_state + ": " + message;
  {
    auto inner = core::lock_state(state);
    inner->setup_state = std::move(setup_state);
    inner->setup_message = std::move(message);
  }
  base::log_line(line);
}

// Checks and marks the state in one locked step, then starts the task. While a setup runs, a
// further call starts nothing and returns the current status; after "done" or "failed" a new one
// may begin.
proto::RpcResult start_claude_setup(const core::StatePtr& state) {
  if (!claude_setup_available()) return proto::rpc_error(proto::kNotPermitted, kTurnedOff);
  auto codes = std::make_shared<CodeChannel>();
  std::vector<std::uint32_t> browsers_before;
  bool already_running = false;
  {
    auto inner = core::lock_state(*state);
    already_running = inner->setup_state == "installing" || inner->setup_state == "signing-in";
    if (!already_running) {
      inner->setup_code = core::CodeSender(CodeChannelSender{codes});
      // Marked as running under the same lock, so a second request never starts a second task.
      inner->setup_state = "installing";
      inner->setup_message = "Getting Claude Code ready\u2026";
      // A snapshot from before the sign-in, handed to the closer at the end so that it can tell
      // earlier browsers from later ones.
      browsers_before = inner->signin_browsers;
    }
  }
  // Reading the status takes the state lock itself, so it happens after the block above has let go
  // of it.
  if (already_running) return claude_setup_status(*state);
  base::log_line("claude setup: installing: Getting Claude Code ready\u2026");
  // The reply tells of the start, read before the task runs: a task that fails at once must
  // not make the start look like a failure of its own (the failure shows in the next status).
  nlohmann::json started = claude_setup_status(*state);
  {
    std::lock_guard lock(setup_tasks().mu);
    // Counted before the thread exists, so a wait that begins right after this call already sees
    // the task.
    ++setup_tasks().running;
  }
  std::thread(setup_task, state, codes, std::move(browsers_before)).detach();
  return started;
}

// Checks the form of the code, finds the running setup's channel and queues the code there.
// Success means queued, not accepted by the program; the outcome shows in a later status.
proto::RpcResult submit_claude_code(const core::StatePtr& state, std::string_view code) {
  std::string_view trimmed = trim(code);
  bool looks_right = !trimmed.empty() && trimmed.size() <= 512;
  for (char c : trimmed) {
    auto b = static_cast<unsigned char>(c);
    // Only visible ASCII passes, so spaces, control characters and non-ASCII bytes inside the code
    // are refused. An inner newline would otherwise reach the program as two lines of input.
    if (b < 33 || b > 126) looks_right = false;
  }
  if (!looks_right) return proto::rpc_error(proto::kInvalidParams, kNotACode);
  std::shared_ptr<CodeChannel> channel;
  {
    auto inner = core::lock_state(*state);
    if (inner->setup_code) {
      // target gives null when the stored function holds another type; the request then ends as if
      // no setup were waiting.
      if (const auto* sender = inner->setup_code->target<CodeChannelSender>()) {
        channel = sender->channel;
      }
    }
  }
  // Done after the state lock is released. The shared pointer keeps the channel alive even if the
  // task ends meanwhile, and push then returns false.
  if (!channel || !channel->push(std::string(trimmed))) {
    return proto::rpc_error(proto::kInvalidParams, kNotWaiting);
  }
  return claude_setup_status(*state);
}

void set_signin_browser_closer(SigninBrowserCloser closer) {
  std::lock_guard lock(setup_tasks().mu);
  setup_tasks().closer = std::move(closer);
}

// Returns at once when no task runs. The task threads are detached and cannot be joined, so this
// count is how their end is awaited.
void wait_for_claude_setup() {
  std::unique_lock lock(setup_tasks().mu);
  setup_tasks().idle.wait(lock, [] { return setup_tasks().running == 0; });
}

}  // namespace wendro::daemon::backends
