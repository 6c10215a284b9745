// wendrod benchmarks, run by hand:
//
//   daemon_bench [--pings N] [--idle SECONDS]
//
// 1. `ping` round trips over the socket, p50 and p99, against the bare C echo server with the
//    same client code.
// 2. Event fan-out: 10,000 events (the shell's `notify`) to 50 subscribers: time until every
//    subscriber has read them all, and how many were lost.
// 3. Idle CPU of the daemon over SECONDS (default 60; 0 skips it).
//
// The daemon runs from a temporary folder: wendrod is copied there, and this program copies
// itself beside it as `wendroctl`, so that its copy is the shell and may send events.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "bench/connect_unix.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int connect_to(const std::string& path) {
  return wendro::bench::connect_to(path, "daemon_bench");
}

void write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) std::exit(1);
    done += static_cast<size_t>(n);
  }
}

// Reads until `lines` line ends have arrived.
void read_lines(int fd, long lines, std::string& pending) {
  char buffer[65536];
  long seen = 0;
  for (char c : pending) seen += c == '\n';
  while (seen < lines) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) std::exit(1);
    for (ssize_t i = 0; i < n; ++i) seen += buffer[i] == '\n';
    pending.append(buffer, static_cast<size_t>(n));
  }
  // Keep what follows the last wanted line.
  size_t cut = 0;
  for (long i = 0; i < lines; ++i) cut = pending.find('\n', cut) + 1;
  pending.erase(0, cut);
}

struct Percentiles {
  double p50_us, p99_us;
};

Percentiles round_trips(const std::string& socket, int count) {
  int fd = connect_to(socket);
  const std::string line = R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n";
  std::vector<double> us;
  std::string pending;
  for (int i = 0; i < count + 100; ++i) {
    auto start = Clock::now();
    write_all(fd, line);
    read_lines(fd, 1, pending);
    auto took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (i >= 100) us.push_back(took);  // the first hundred warm up
  }
  ::close(fd);
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

double cpu_seconds(pid_t pid) {
  auto read = wendro::base::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!read) return 0;
  const std::string& text = *read;
  auto close_paren = text.rfind(')');
  std::vector<std::string> fields;
  size_t i = close_paren + 2;
  while (i < text.size()) {
    size_t end = text.find(' ', i);
    if (end == std::string::npos) end = text.size();
    fields.push_back(text.substr(i, end - i));
    i = end + 1;
  }
  // Fields after the command: state is [0]; utime [11], stime [12], in clock ticks.
  double ticks = std::stod(fields[11]) + std::stod(fields[12]);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The shell role: sends `count` notify calls on one connection and reads the replies.
int emit_events(const std::string& socket, int count) {
  int fd = connect_to(socket);
  std::string batch;
  for (int i = 0; i < count; ++i) {
    batch += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
             R"(,"method":"notify","params":{"title":"bench )" + std::to_string(i) + "\"}}\n";
  }
  std::thread writer([&] { write_all(fd, batch); });
  std::string pending;
  read_lines(fd, count, pending);
  writer.join();
  ::close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--emit") {
    return emit_events(argv[2], std::atoi(argv[3]));
  }
  int pings = 20000;
  int idle = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--pings") pings = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--idle") idle = std::atoi(argv[i + 1]);
  }
  fs::path self = fs::read_symlink("/proc/self/exe");
  fs::path bin = self.parent_path();
  fs::path root = fs::temp_directory_path() / ("wendro-bench-" + std::to_string(::getpid()));
  fs::create_directories(root / "bin");
  fs::copy_file(bin / "wendrod", root / "bin/wendrod");
  fs::copy_file(self, root / "bin/wendroctl");
  std::string socket = (root / "wendrod.sock").string();
  std::string echo_socket = (root / "echo.sock").string();

  wendro::base::ChildSpec daemon_spec;
  daemon_spec.argv = {(root / "bin/wendrod").string()};
  daemon_spec.env_overrides = {"WENDRO_SOCKET=" + socket,
                               "XDG_DATA_HOME=" + (root / "data").string(),
                               "WENDRO_APPS_PATH=" + (root / "apps").string(),
                               "WENDRO_BACKEND=fake", "WAYLAND_DISPLAY="};
  daemon_spec.err = wendro::base::Stdio::kNull;
  auto daemon = wendro::base::Child::spawn(daemon_spec);
  wendro::base::ChildSpec echo_spec;
  echo_spec.argv = {(bin / "echo_server").string(), echo_socket};
  auto echo = wendro::base::Child::spawn(echo_spec);
  if (!daemon || !echo) {
    std::fprintf(stderr, "daemon_bench: can't start the servers\n");
    return 1;
  }

  Percentiles d = round_trips(socket, pings);
  Percentiles e = round_trips(echo_socket, pings);
  std::printf("ping round trip (%d): wendrod p50 %.1f us p99 %.1f us; echo p50 %.1f us p99 %.1f us;"
              " ratio p50 %.2fx p99 %.2fx\n",
              pings, d.p50_us, d.p99_us, e.p50_us, e.p99_us, d.p50_us / e.p50_us,
              d.p99_us / e.p99_us);

  constexpr int kSubscribers = 50, kEvents = 10000;
  std::vector<int> subs;
  std::vector<std::string> pending(kSubscribers);
  for (int i = 0; i < kSubscribers; ++i) {
    subs.push_back(connect_to(socket));
    write_all(subs.back(), R"({"jsonrpc":"2.0","id":1,"method":"events.subscribe"})" "\n");
    read_lines(subs.back(), 3, pending[i]);  // reply, usage, model.ready
  }
  auto start = Clock::now();
  wendro::base::ChildSpec emit;
  emit.argv = {(root / "bin/wendroctl").string(), "--emit", socket, std::to_string(kEvents)};
  auto emitter = wendro::base::Child::spawn(emit);
  long lost = 0;
  for (int i = 0; i < kSubscribers; ++i) {
    // Each subscriber must see every event in order; a lag would show as fewer lines, so the
    // read is bounded by a deadline instead of waiting forever.
    std::string& buf = pending[i];
    long seen = 0;
    for (char c : buf) seen += c == '\n';
    char chunk[65536];
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (seen < kEvents && Clock::now() < deadline) {
      pollfd p{subs[i], POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) continue;
      ssize_t n = ::read(subs[i], chunk, sizeof chunk);
      if (n <= 0) break;
      for (ssize_t k = 0; k < n; ++k) seen += chunk[k] == '\n';
    }
    lost += kEvents - seen;
  }
  double fan_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (emitter) (void)emitter->wait();
  std::printf("fan-out: %d events to %d subscribers in %.0f ms, %ld lost\n", kEvents,
              kSubscribers, fan_ms, lost);
  for (int fd : subs) ::close(fd);

  if (idle > 0) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double before = cpu_seconds(daemon->pid());
    std::this_thread::sleep_for(std::chrono::seconds(idle));
    double after = cpu_seconds(daemon->pid());
    std::printf("idle CPU over %d s: %.3f s\n", idle, after - before);
  }
  daemon->kill(15);
  (void)daemon->wait();
  echo->kill(9);
  (void)echo->wait();
  fs::remove_all(root);
  return 0;
}
