// The real wendro-shell on the stock parts under headless sway, with a scripted daemon that
// answers the start-up calls and keeps the event stream open. Run by hand as the test user:
//
//   scripts/as-test-user -- build/bin/shell_bench [--idle SECONDS] [--runs N]
//
// Prints: start to "panel ready" (from the spawn of the shell; N starts, median) against a bare
// WebKitGTK layer window on the panel's page (N starts, median), CPU of the shell and every process
// below it over an idle spell after the last start, and the PSS of those processes.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "base/unique_fd.hpp"
#include "testing/headless_sway.hpp"
#include "testing/test_env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Answers each connection's request line; the event stream stays open until the end.
class Daemon {
 public:
  explicit Daemon(const std::string& path) {
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 16) != 0) {
      std::perror("shell_bench: daemon socket");
      std::exit(1);
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~Daemon() {
    stop_ = true;
    thread_.join();
  }

  // Sends `count` job updates (five jobs, turn about) down every open event stream; each one
  // becomes a push to the panel. Returns how many streams took them.
  int send_job_events(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) {
      lines += R"({"jsonrpc":"2.0","method":"event","params":{"type":"job","job":{"id":)" +
               std::to_string(i % 5 + 1) + R"(,"state":"running","elapsed_ms":)" +
               std::to_string(100 + i) + "}}}\n";
    }
    std::lock_guard<std::mutex> lock(mutex_);
    int streams = 0;
    for (const auto& conn : kept_) {
      std::size_t sent = 0;
      while (sent < lines.size()) {
        const ssize_t n = ::send(conn.get(), lines.data() + sent, lines.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      if (sent == lines.size()) ++streams;
    }
    return streams;
  }

 private:
  static std::string reply(const std::string& line) {
    // The id is echoed back as it came: the request's "id" value up to the next comma or brace.
    std::string id = "null";
    auto at = line.find("\"id\":");
    if (at != std::string::npos) {
      auto end = line.find_first_of(",}", at + 5);
      id = line.substr(at + 5, end - at - 5);
    }
    std::string result = "null";
    if (line.find("\"apps.list\"") != std::string::npos) result = "[]";
    if (line.find("\"settings.get\"") != std::string::npos) {
      result = R"({"settings":{"lock_after_minutes":0,"screen_off_after_minutes":0,"do_not_disturb":false}})";
    }
    if (line.find("\"events.subscribe\"") != std::string::npos) result = "true";
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + result + "}\n";
  }

  void serve() {
    while (!stop_) {
      pollfd fd{listener_.get(), POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      wendro::base::UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (conn.get() < 0) continue;
      std::string line;
      char c = 0;
      while (line.size() < 65536 && ::read(conn.get(), &c, 1) == 1 && c != '\n') line += c;
      const std::string out = reply(line);
      (void)::send(conn.get(), out.data(), out.size(), MSG_NOSIGNAL);
      if (line.find("\"events.subscribe\"") != std::string::npos) {
        std::lock_guard<std::mutex> lock(mutex_);
        kept_.push_back(std::move(conn));
      }
    }
  }

  wendro::base::UniqueFd listener_;
  std::mutex mutex_;
  std::vector<wendro::base::UniqueFd> kept_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The shell and every process below it, by walking /proc for parent links.
std::vector<pid_t> tree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  std::vector<pid_t> out{root};
  for (std::size_t i = 0; i < out.size(); ++i) {
    for (const auto& [pid, ppid] : parent) {
      if (ppid == out[i]) out.push_back(pid);
    }
  }
  return out;
}

std::string comm(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// utime + stime in clock ticks, or -1 when the process is gone.
long long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atoll(field.c_str());
    if (i == 15) stime = std::atoll(field.c_str());
  }
  return utime + stime;
}

long long pss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Pss:", 0) == 0) return std::atoll(line.c_str() + 4);
  }
  return -1;
}

void print_pss(const char* when, pid_t shell) {
  long long total = 0;
  std::printf("PSS %s:\n", when);
  for (pid_t pid : tree(shell)) {
    const long long kib = pss_kib(pid);
    if (kib < 0) continue;
    total += kib;
    std::printf("  %-8d %-20s %8lld KiB\n", pid, comm(pid).c_str(), kib);
  }
  std::printf("  total %lld KiB\n", total);
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

wendro::base::ChildSpec shell_spec(const fs::path& bin, const std::string& source,
                                   const std::string& display, const wendro::testing::TempDir& dir,
                                   const char* path) {
  wendro::base::ChildSpec spec;
  spec.argv = {(bin / "wendro-shell").string()};
  spec.env_overrides = {"WAYLAND_DISPLAY=" + display, "GDK_BACKEND=wayland",
                        "WENDRO_APPS_PATH=" + source + "/apps",
                        "WENDRO_SHELL_UI=" + source + "/shell/ui",
                        "WENDRO_SOCKET=" + (dir / "daemon.sock"),
                        "PATH=" + (dir / "bin") + ":" + (path ? path : "/usr/bin:/bin")};
  spec.err = wendro::base::Stdio::kPipe;
  return spec;
}

// One start of the shell to its "panel ready" line, then a clean stop.
std::optional<double> time_shell_ready(const fs::path& bin, const std::string& source,
                                       const std::string& display,
                                       const wendro::testing::TempDir& dir, const char* path) {
  const auto t0 = Clock::now();
  auto shell = wendro::base::Child::spawn(shell_spec(bin, source, display, dir, path));
  if (!shell) return std::nullopt;
  std::string log;
  std::optional<double> ms;
  while (!ms && Clock::now() - t0 < 30s) {
    pollfd fd{shell->stderr_pipe().get(), POLLIN, 0};
    if (::poll(&fd, 1, 50) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
    if (n <= 0) break;
    log.append(buffer, static_cast<std::size_t>(n));
    if (log.find("wendro-shell: panel ready") != std::string::npos) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
  }
  ::kill(shell->pid(), SIGTERM);
  // Drains the log so that the shell never blocks on a full pipe while it ends.
  for (const auto end = Clock::now() + 5s; Clock::now() < end;) {
    char buffer[4096];
    pollfd fd{shell->stderr_pipe().get(), POLLIN, 0};
    if (::poll(&fd, 1, 50) > 0 && ::read(fd.fd, buffer, sizeof buffer) <= 0) break;
  }
  (void)shell->wait();
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  int idle_seconds = 60;
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--idle") == 0 && i + 1 < argc) {
      idle_seconds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: shell_bench [--idle SECONDS] [--runs N]\n");
      return 2;
    }
  }
  ::signal(SIGPIPE, SIG_IGN);
  const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  const std::string source = WENDRO_SOURCE_DIR;
  wendro::testing::TempDir dir;
  auto sway = wendro::testing::HeadlessSway::start(dir.path(), "# no bar, no background\n");
  if (!sway) {
    std::fprintf(stderr, "shell_bench: %s\n", sway.error().to_string().c_str());
    return 1;
  }
  // The real idle daemon is not under test here; a stand-in that exits at once.
  fs::create_directories(dir / "bin");
  (void)wendro::base::write_file_atomic(dir / "bin/swayidle", "#!/bin/sh\nexit 0\n", 0755);
  const char* path = std::getenv("PATH");
  Daemon daemon(dir / "daemon.sock");

  // The baseline: the bare layer window on the same page, `runs` times, one at a time.
  std::vector<double> bare_ms;
  for (int r = 0; r < runs; ++r) {
    wendro::base::ChildSpec bare;
    bare.argv = {(bin / "bare_layer_window").string(), source + "/apps/shell-panel/src/index.html",
                 "40"};
    bare.env_overrides = {"WAYLAND_DISPLAY=" + sway->display(), "GDK_BACKEND=wayland"};
    bare.out = wendro::base::Stdio::kPipe;
    const auto b0 = Clock::now();
    auto child = wendro::base::Child::spawn(bare);
    if (!child) {
      std::fprintf(stderr, "shell_bench: %s\n", child.error().to_string().c_str());
      return 1;
    }
    std::string out;
    while (out.find("ready") == std::string::npos && Clock::now() - b0 < 30s) {
      pollfd fd{child->stdout_pipe().get(), POLLIN, 0};
      if (::poll(&fd, 1, 50) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    if (out.find("ready") != std::string::npos) {
      bare_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - b0).count());
    }
    ::kill(child->pid(), SIGTERM);
    (void)child->wait();
  }
  std::vector<double> shell_ms;
  for (int r = 0; r + 1 < runs; ++r) {
    auto timed = time_shell_ready(bin, source, sway->display(), dir, path);
    if (timed) shell_ms.push_back(*timed);
  }

  const wendro::base::ChildSpec spec = shell_spec(bin, source, sway->display(), dir, path);
  const auto t0 = Clock::now();
  auto shell = wendro::base::Child::spawn(spec);
  if (!shell) {
    std::fprintf(stderr, "shell_bench: %s\n", shell.error().to_string().c_str());
    return 1;
  }
  const int err = shell->stderr_pipe().get();
  std::string log;
  std::map<std::string, double> seen;
  const std::vector<std::string> wanted = {"wendro-shell: panel ready", "wendro-shell: launcher ready",
                                           "wendro-shell: desktop ready"};
  // Reads the shell's log for `time`, noting when each wanted line first shows.
  auto pump = [&](std::chrono::milliseconds time, bool until_ready) {
    const auto end = Clock::now() + time;
    while (Clock::now() < end) {
      if (until_ready && seen.size() == wanted.size()) return;
      pollfd fd{err, POLLIN, 0};
      if (::poll(&fd, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(err, buffer, sizeof buffer);
      if (n <= 0) return;
      log.append(buffer, static_cast<std::size_t>(n));
      if (std::getenv("SHELL_BENCH_LOG")) {
        // Where the start's time goes: each piece of the log with its time since the spawn.
        std::fprintf(stderr, "[%6.0f ms] %.*s",
                     std::chrono::duration<double, std::milli>(Clock::now() - t0).count(),
                     static_cast<int>(n), buffer);
      }
      for (const auto& line : wanted) {
        if (!seen.count(line) && log.find(line) != std::string::npos) {
          seen[line] = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        }
      }
    }
  };
  pump(30s, true);
  if (seen.size() != wanted.size()) {
    std::fprintf(stderr, "shell_bench: the shell did not get ready; its log:\n%s", log.c_str());
    return 1;
  }
  for (const auto& line : wanted) std::printf("start to \"%s\": %.0f ms\n", line.c_str(), seen[line]);
  shell_ms.push_back(seen[wanted[0]]);
  std::printf("start to \"panel ready\", median of %zu: %.0f ms; all:", shell_ms.size(),
              median(shell_ms));
  for (double ms : shell_ms) std::printf(" %.0f", ms);
  std::printf("\nbare layer window to its page's ready, median of %zu: %.0f ms; all:",
              bare_ms.size(), median(bare_ms));
  for (double ms : bare_ms) std::printf(" %.0f", ms);
  if (!bare_ms.empty()) std::printf("\nratio %.2fx", median(shell_ms) / median(bare_ms));
  std::printf("\n");
  std::fflush(stdout);

  // Let start-up work finish before the idle spell.
  pump(5s, false);
  print_pss("after start (+5 s)", shell->pid());
  std::map<pid_t, long long> before;
  for (pid_t pid : tree(shell->pid())) before[pid] = cpu_ticks(pid);
  const auto idle_start = Clock::now();
  pump(std::chrono::seconds(idle_seconds), false);
  const double wall = std::chrono::duration<double>(Clock::now() - idle_start).count();
  const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
  long long total = 0;
  std::printf("idle CPU over %.1f s:\n", wall);
  for (pid_t pid : tree(shell->pid())) {
    const long long now = cpu_ticks(pid);
    const long long start = before.count(pid) ? before[pid] : 0;
    if (now < 0) continue;
    total += now - start;
    std::printf("  %-8d %-20s %6.2f %% of a core%s\n", pid, comm(pid).c_str(),
                100.0 * double(now - start) / hz / wall, before.count(pid) ? "" : " (new)");
  }
  std::printf("  total %.2f %% of a core (%lld ticks at %.0f Hz)\n", 100.0 * double(total) / hz / wall,
              total, hz);
  print_pss("after the idle spell", shell->pid());
  // Three rounds: growth that goes on round after round is a leak; a one-time step is heap.
  for (int round = 1; round <= 3; ++round) {
    const int streams = daemon.send_job_events(1000);
    std::printf("round %d: sent 1000 job events down %d event stream(s)\n", round, streams);
    pump(10s, false);
    const std::string when = "after " + std::to_string(round * 1000) + " pushes (+10 s)";
    print_pss(when.c_str(), shell->pid());
  }
  ::kill(shell->pid(), SIGTERM);
  pump(3s, false);
  return 0;
}
