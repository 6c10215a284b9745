#include "daemon/registry/wayland_filter_process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "daemon/core/utf8.hpp"
#include "daemon/registry/app_windows.hpp"
#include "daemon/registry/registry_paths.hpp"
#include "proto/paths.hpp"

namespace wendro::daemon::registry {
namespace {

constexpr std::chrono::seconds kStartDeadline{10};

struct RunningFilter {
  std::string upstream;
  base::Child child;
};

// Never destroyed: a daemon that ends must leave its filter running for the windows that are
// connected (the filter sees the pipe close and takes no new clients).
std::mutex& filters_mutex() {
  static auto* mu = new std::mutex;
  return *mu;
}
std::map<std::string, RunningFilter>& filters() {
  static auto* running = new std::map<std::string, RunningFilter>;
  return *running;
}

std::string file_name(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parent_folder(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool is_socket(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The folder may lie in a shared /tmp when there is no runtime folder: no one else may write
// there, or another user could put a socket of their own where windows look for the display.
base::Status private_folder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) < 0 && errno != EEXIST) {
    return base::errno_error("creating " + folder, errno);
  }
  struct stat st;
  if (::lstat(folder.c_str(), &st) < 0) return base::errno_error(folder, errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
    return base::Error(folder + " is not a folder that only this user can write");
  }
  return {};
}

// The filter says "ready" once it listens; an end of file instead means it stopped (its own
// error is in the log already, on the standard error it shares with us).
base::Status wait_until_ready(base::Child& child) {
  std::string said;
  auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
  while (said.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return base::Error("it did not say it was ready in time");
    pollfd p{child.stdout_pipe().get(), POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return base::errno_error("waiting for it", errno);
    if (r == 0) continue;
    char buf[64];
    ssize_t n = ::read(child.stdout_pipe().get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      auto status = child.wait();
      return base::Error(status ? status->describe() : std::string("it ended"));
    }
    said.append(buf, static_cast<std::size_t>(n));
  }
  if (said != "ready\n") return base::Error("it said " + said);
  return {};
}

}  // namespace

std::string app_wayland_socket() {
  return join_path(proto::runtime_dir(), "apps-" + file_name(session_wayland_socket()));
}

std::string wayland_filter_program(const core::State& state) {
  const char* v = ::getenv("WENDRO_WAYLAND_FILTER_BIN");
  if (v && *v) return v;
  const std::string& beside = state.sibling_programs[0];
  if (beside.starts_with('/')) return join_path(parent_folder(beside), "wendro-wayland-filter");
  return "wendro-wayland-filter";
}

base::Result<std::string> ensure_wayland_filter(const core::State& state) {
  std::string listen = app_wayland_socket();
  std::string upstream = session_wayland_socket();
  std::lock_guard lock(filters_mutex());
  auto& running = filters();
  if (auto it = running.find(listen); it != running.end()) {
    bool ended = it->second.child.try_wait().has_value();
    if (!ended && it->second.upstream == upstream && is_socket(listen)) return listen;
    // Ended, or its socket was taken away: a new one replaces it. One still running keeps
    // its connected windows; dropping its pipe tells it to take no more.
    if (!ended) {
      pid_t pid = it->second.child.release();
      std::thread([pid] {
        int raw = 0;
        while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
        }
      }).detach();
    }
    running.erase(it);
  }

  WENDRO_TRY(private_folder(parent_folder(listen)).context("the Wayland filter"));
  base::ChildSpec spec;
  spec.argv = {wayland_filter_program(state), "--listen", listen, "--upstream", upstream,
               "--parent-fd", "0"};
  spec.env = environment_without_secrets();
  // Its standard input is a pipe that only this daemon holds open: its end tells the filter
  // that we are gone.
  spec.in = base::Stdio::kPipe;
  spec.out = base::Stdio::kPipe;
  auto child = base::Child::spawn(spec);
  if (!child) return std::move(child).error().context("starting the Wayland filter");
  if (auto ready = wait_until_ready(*child); !ready) {
    child->kill(SIGKILL);
    return std::move(ready).error().context("starting the Wayland filter");
  }
  child->stdout_pipe().reset();
  running.emplace(listen, RunningFilter{upstream, std::move(child).value()});
  return listen;
}

}  // namespace wendro::daemon::registry
