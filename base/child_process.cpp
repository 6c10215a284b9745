/*
 * Starts programs with posix_spawn and keeps hold of them until they are reaped. Child::spawn
 * turns a ChildSpec into file actions, signal attributes, environment and arguments; the Child it
 * returns holds the pid, the parent's pipe ends and, if the kernel gives one, a pidfd. A positive
 * pid_ means the process is still to be reaped: a successful wait or try_wait, or a release, sets
 * it to -1, while destroying or overwriting a Child that still has one kills and reaps it.
 * run_captured builds on this, feeding input and collecting output in one poll loop before it
 * waits.
 */
#include "base/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

extern char** environ;

namespace wendro::base {
namespace {

ExitStatus decode_status(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) {
    status.exited = true;
    status.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    status.signal = WTERMSIG(raw);
  }
  return status;
}

/// Builds the child's environment: the base list, then the overrides replacing same-named
/// entries.
std::vector<std::string> child_environment(const ChildSpec& spec) {
  std::vector<std::string> base;
  if (spec.env) {
    base = *spec.env;
  } else {
    for (char** e = environ; *e; ++e) base.emplace_back(*e);
  }
  if (spec.env_overrides.empty()) return base;
  // An entry without "=" counts as a name as a whole.
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < base.size(); ++i) index[name_of(base[i])] = i;
  for (const auto& entry : spec.env_overrides) {
    auto it = index.find(name_of(entry));
    if (it != index.end()) {
      // Replacing in place keeps the order: A=1, B=2 with the overrides B=3, C=4 becomes A=1, B=3,
      // C=4.
      base[it->second] = entry;
    } else {
      index[name_of(entry)] = base.size();
      base.push_back(entry);
    }
  }
  return base;
}

// Ties the C object to a scope, so that the many early returns in spawn still free it. SpawnAttr
// does the same.
struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

// The first descriptor is the read end, the second the write end. pipe2 sets close-on-exec as it
// creates them, leaving no moment in which another thread could start a program that inherits
// them.
Result<std::pair<UniqueFd, UniqueFd>> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return errno_error("creating a pipe", errno);
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

/// The file a program name stands for: itself when it holds a "/", else the first executable
/// of that name on PATH.
std::optional<std::string> find_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  for (;;) {
    const std::size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    // An empty PATH entry means the current directory, so it becomes "./program".
    std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

}  // namespace

std::string ExitStatus::describe() const {
  if (exited) return "exit status " + std::to_string(code);
  if (signal != 0) return "killed by signal " + std::to_string(signal);
  return "unknown exit";
}

Result<Child> Child::spawn(const ChildSpec& spec) {
  if (spec.argv.empty()) return Error("no program to run");
  const std::string& program = spec.argv.front();

  FileActions files;
  // The child's ends of its pipes; the parent's ends are opened close-on-exec, so only these
  // dup2'd copies survive into the program.
  UniqueFd child_in, child_out, child_err;
  Child child;
  auto setup = [&](Stdio mode, int target, UniqueFd& parent_end, UniqueFd& child_end,
                   bool child_reads) -> Status {
    switch (mode) {
      case Stdio::kInherit:
        return {};
      case Stdio::kNull:
        // The child opens /dev/null itself, so the parent holds no descriptor for it.
        posix_spawn_file_actions_addopen(&files.actions, target, "/dev/null",
                                         child_reads ? O_RDONLY : O_WRONLY, 0);
        return {};
      case Stdio::kPipe: {
        WENDRO_TRY_ASSIGN(auto ends, make_pipe());
        if (child_reads) {
          child_end = std::move(ends.first);
          parent_end = std::move(ends.second);
        } else {
          parent_end = std::move(ends.first);
          child_end = std::move(ends.second);
        }
        // The action only records the descriptor's number, so the child's end has to stay open
        // until posix_spawn has run. That is why these ends are declared outside the lambda. They
        // close when spawn returns; a write end kept here would stop the parent from ever reading
        // end of file.
        posix_spawn_file_actions_adddup2(&files.actions, child_end.get(), target);
        return {};
      }
    }
    return {};
  };
  WENDRO_TRY(setup(spec.in, STDIN_FILENO, child.in_, child_in, true));
  WENDRO_TRY(setup(spec.out, STDOUT_FILENO, child.out_, child_out, false));
  WENDRO_TRY(setup(spec.err, STDERR_FILENO, child.err_, child_err, false));
  // Each passed descriptor is first copied above every target number, so that placing one
  // never overwrites another that is still to be placed.
  const int first_free = STDERR_FILENO + 1 + static_cast<int>(spec.pass_fds.size());
  std::vector<UniqueFd> passed;
  for (std::size_t i = 0; i < spec.pass_fds.size(); ++i) {
    UniqueFd copy(::fcntl(spec.pass_fds[i], F_DUPFD_CLOEXEC, first_free));
    if (!copy) return errno_error("passing descriptor " + std::to_string(spec.pass_fds[i]), errno);
    // Actions run in the order they were added, so the standard streams are in place before a
    // number such as 3, which may be one of the pipe ends, is overwritten.
    posix_spawn_file_actions_adddup2(&files.actions, copy.get(),
                                     STDERR_FILENO + 1 + static_cast<int>(i));
    passed.push_back(std::move(copy));
  }
  // Descriptors opened without close-on-exec by any thread or library (a socket, a pipe of
  // another child) would otherwise reach the program, and anything it starts in turn.
  posix_spawn_file_actions_addclosefrom_np(&files.actions, first_free);
  // The change of directory comes before the program is executed, so a relative program path
  // containing "/" is resolved from cwd.
  if (spec.cwd) posix_spawn_file_actions_addchdir_np(&files.actions, spec.cwd->c_str());

  SpawnAttr attr;
  // Blocked and ignored signals are inherited across exec. An empty mask and default actions keep
  // the parent's own choices, such as ignoring SIGPIPE, from reaching the program.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t empty_mask, defaults;
  sigemptyset(&empty_mask);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGQUIT, SIGUSR1, SIGUSR2})
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr.attr, &empty_mask);
  posix_spawnattr_setsigdefault(&attr.attr, &defaults);
  if (spec.own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 means a new group whose id is the child's pid, which lets kill address the group as
    // -pid_.
    posix_spawnattr_setpgroup(&attr.attr, 0);
  }
  posix_spawnattr_setflags(&attr.attr, flags);

  std::vector<std::string> env = child_environment(spec);
  std::vector<char*> envp;
  // These pointers refer into the strings of env, so env must not change between here and the
  // spawn. The same holds for args below, which is why the setpriv prefix is inserted first.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = spec.argv;
  if (spec.parent_death_signal != 0) {
    const char* name = sigabbrev_np(spec.parent_death_signal);
    if (!name) return Error("no signal " + std::to_string(spec.parent_death_signal));
    // Found here, so a missing program fails the start as it would without setpriv.
    std::optional<std::string> found = find_program(program);
    if (!found) return errno_error("starting " + program, ENOENT);
    args.front() = *found;
    // With signal 15, the arguments "ls -l" become "setpriv --pdeathsig TERM -- /usr/bin/ls -l",
    // if that is where ls was found. setpriv sets the signal and then executes the program in the
    // same process, so the pid stays right.
    args.insert(args.begin(), {"setpriv", "--pdeathsig", name, "--"});
  }
  const std::string& started = args.front();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = started.find('/') == std::string::npos
               ? posix_spawnp(&pid, started.c_str(), &files.actions, &attr.attr, argv.data(),
                              envp.data())
               : posix_spawn(&pid, started.c_str(), &files.actions, &attr.attr, argv.data(),
                             envp.data());
  // posix_spawn returns the error number instead of setting errno. The message names the requested
  // program even when setpriv was the one started.
  if (rc != 0) return errno_error("starting " + program, rc);
  child.pid_ = pid;
  child.group_ = spec.own_process_group;
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  // Without a pidfd the child still works: kill then signals by pid.
  if (fd >= 0) {
    child.pidfd_.reset(static_cast<int>(fd));
    ::fcntl(child.pidfd_.get(), F_SETFD, FD_CLOEXEC);
  }
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      group_(other.group_),
      pidfd_(std::move(other.pidfd_)),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The process held so far is killed and reaped first, since its pid is about to be
    // overwritten.
    reap_now();
    pid_ = std::exchange(other.pid_, -1);
    group_ = other.group_;
    pidfd_ = std::move(other.pidfd_);
    in_ = std::move(other.in_);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
  }
  return *this;
}

Child::~Child() { reap_now(); }

void Child::reap_now() {
  // Reap a child that was forgotten, so it never lingers as a zombie or runs on unowned.
  if (pid_ <= 0) return;
  kill(SIGKILL);
  int raw = 0;
  // A signal arriving during the wait only interrupts it; giving up then would leave a zombie.
  while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

Result<ExitStatus> Child::wait() {
  if (pid_ <= 0) return Error("the child was already reaped");
  int raw = 0;
  for (;;) {
    if (::waitpid(pid_, &raw, 0) >= 0) break;
    if (errno != EINTR) return errno_error("waiting for process " + std::to_string(pid_), errno);
  }
  // Once reaped, the number may be given to another process, so it is forgotten at once and later
  // kills do nothing.
  pid_ = -1;
  return decode_status(raw);
}

std::optional<ExitStatus> Child::try_wait() {
  if (pid_ <= 0) return std::nullopt;
  int raw = 0;
  pid_t r = ::waitpid(pid_, &raw, WNOHANG);
  // An empty result covers a child that is still running, one already reaped and a failed waitpid
  // alike.
  if (r != pid_) return std::nullopt;
  pid_ = -1;
  return decode_status(raw);
}

void Child::kill(int signal) {
  if (pid_ <= 0) return;
  if (group_) ::kill(-pid_, signal);
  // The group may already be gone while the leader is still unreaped; signal it directly too.
  if (pidfd_) {
    ::syscall(SYS_pidfd_send_signal, pidfd_.get(), signal, nullptr, 0);
  } else {
    ::kill(pid_, signal);
  }
}

// Gives up ownership: the destructor no longer kills or reaps the process, so the caller has to
// wait for the returned pid. The result is -1 if nothing was held.
pid_t Child::release() { return std::exchange(pid_, -1); }

// Returns the read end of a pipe already filled with the text; the write end closes on return, so
// a reader meets end of file after it. The text has to fit the pipe's buffer, because nothing
// reads from it during the writes.
Result<UniqueFd> pipe_holding(std::string_view text) {
  WENDRO_TRY_ASSIGN(auto ends, make_pipe());
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(ends.second.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno_error("writing into a pipe", errno);
    written += static_cast<std::size_t>(n);
  }
  return std::move(ends.first);
}

Result<Captured> run_captured(ChildSpec spec, std::string_view input,
                              std::optional<std::chrono::milliseconds> timeout) {
  WENDRO_TRY_ASSIGN(Child child, Child::spawn(spec));
  Captured captured;
  using Clock = std::chrono::steady_clock;
  const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();

  std::size_t written = 0;
  // With no input the pipe is closed straight away, so a program that reads its input sees end of
  // file.
  if (child.stdin_pipe() && input.empty()) child.stdin_pipe().reset();
  // Poll reports room for some bytes, not for the whole input. A blocking write of a large
  // remainder could hang while the child waits for its own output to be read.
  if (child.stdin_pipe()) ::fcntl(child.stdin_pipe().get(), F_SETFL, O_NONBLOCK);
  char buffer[65536];
  while (child.stdin_pipe() || child.stdout_pipe() || child.stderr_pipe()) {
    std::vector<pollfd> fds;
    if (child.stdin_pipe()) fds.push_back({child.stdin_pipe().get(), POLLOUT, 0});
    if (child.stdout_pipe()) fds.push_back({child.stdout_pipe().get(), POLLIN, 0});
    if (child.stderr_pipe()) fds.push_back({child.stderr_pipe().get(), POLLIN, 0});
    int wait_ms = -1;
    if (timeout) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // The remaining time is cut to whole milliseconds, so less than one left already counts as
      // timed out. Output read up to then is kept.
      if (left.count() <= 0) {
        captured.timed_out = true;
        break;
      }
      // The cap keeps the value within an int; a longer wait simply goes round the loop again.
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    int n = ::poll(fds.data(), fds.size(), wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (const auto& p : fds) {
      if (p.revents == 0) continue;
      if (child.stdin_pipe() && p.fd == child.stdin_pipe().get()) {
        ssize_t w = ::write(p.fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // After a lasting error, such as EPIPE from a child that closed its input, the rest is
        // counted as written so that the next line closes the pipe.
        if (w < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
        if (written >= input.size()) child.stdin_pipe().reset();
        continue;
      }
      UniqueFd& pipe = p.fd == child.stdout_pipe().get() ? child.stdout_pipe() : child.stderr_pipe();
      std::string& sink = &pipe == &child.stdout_pipe() ? captured.out : captured.err;
      ssize_t r = ::read(p.fd, buffer, sizeof buffer);
      if (r > 0) {
        sink.append(buffer, static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        // End of file or a lasting error closes the pipe, which takes it out of the next poll and
        // lets the loop end.
        pipe.reset();
      }
    }
  }
  // The kill comes before the wait below, which has no time limit of its own.
  if (captured.timed_out) child.kill(SIGKILL);
  // After an early break these may still be open. Closing them before the wait keeps a child from
  // blocking on a full pipe that is no longer read.
  child.stdin_pipe().reset();
  child.stdout_pipe().reset();
  child.stderr_pipe().reset();
  WENDRO_TRY_ASSIGN(captured.status, child.wait());
  return captured;
}

}  // namespace wendro::base
