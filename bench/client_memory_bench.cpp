// What a client can make wendrod hold, run by hand:
//
//   client_memory_bench [CASE...]
//
// Each case runs against a fresh daemon and prints the daemon's resident memory at its start,
// its peak during the case (VmHWM) and what it still holds when the case has settled:
//   lines        five connections each send a 100 MB line without a line end
//   pings        one connection sends 5,000,000 pings and never reads a reply
//   subscribers  five subscribers that never read, while the shell sends 100,000 notifications
//   object       a 98 MB request whose params are one object of small members
//   stall        the slowest ping on another connection while a 90 MB request with one long
//                string (the form of a large file write) and a 100 MB line arrive
//   builds       16 connections at once each send a 16 MiB request line of one JSON shape
//                (empty objects, arrays nested deep, numbers, short strings, object members,
//                one long string); the slowest ping elsewhere meanwhile
//   readers      20 connections send pings and never read a reply; then they close, and the
//                time until the daemon is back near its start
//   names        50 requests without an id whose method names are 1 MiB long: the log they add
// With no CASE every case runs.
//
// The daemon runs from a temporary folder: wendrod is copied there, and this program copies
// itself beside it as `wendroctl`, so that its copy is the shell and may send notifications.

#include <fcntl.h>
#include <poll.h>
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
#include <functional>
#include <optional>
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
  return wendro::bench::connect_to(path, "client_memory_bench");
}

// False when the daemon closed the connection before everything was written.
bool write_all(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> read_line(int fd, std::string& pending, int timeout_ms = 60000) {
  for (;;) {
    size_t end = pending.find('\n');
    if (end != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      return line;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
    char buffer[65536];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    pending.append(buffer, static_cast<size_t>(n));
  }
}

long status_kib(pid_t pid, const char* field) {
  auto text = wendro::base::read_file("/proc/" + std::to_string(pid) + "/status");
  if (!text) return -1;
  size_t at = text->find(field);
  if (at == std::string::npos) return -1;
  return std::atol(text->c_str() + at + std::strlen(field) + 1);
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

struct Daemon {
  fs::path root;
  std::string socket;
  std::optional<wendro::base::Child> child;

  Daemon(const fs::path& bin, const fs::path& self, int n) {
    root = fs::temp_directory_path() /
           ("wendro-memory-bench-" + std::to_string(::getpid()) + "-" + std::to_string(n));
    fs::create_directories(root / "bin");
    fs::copy_file(bin / "wendrod", root / "bin/wendrod");
    fs::copy_file(self, root / "bin/wendroctl");
    socket = (root / "wendrod.sock").string();
    wendro::base::ChildSpec spec;
    spec.argv = {"/bin/sh", "-c", "exec \"$0\" 2>\"$1\"", (root / "bin/wendrod").string(),
                 (root / "daemon.log").string()};
    spec.env_overrides = {"WENDRO_SOCKET=" + socket,
                          "XDG_DATA_HOME=" + (root / "data").string(),
                          "WENDRO_APPS_PATH=" + (root / "apps").string(),
                          "WENDRO_BACKEND=fake",
                          "WAYLAND_DISPLAY=",
                          "ANTHROPIC_API_KEY="};
    auto spawned = wendro::base::Child::spawn(spec);
    if (!spawned) std::exit(1);
    child.emplace(std::move(spawned).value());
    int fd = connect_to(socket);
    std::string pending;
    write_all(fd, R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                  "\n");
    read_line(fd, pending);
    ::close(fd);
  }
  ~Daemon() {
    child->kill(9);
    (void)child->wait();
    fs::remove_all(root);
  }
  pid_t pid() const { return child->pid(); }
  long rss() const { return status_kib(pid(), "VmRSS:"); }
  long peak() const { return status_kib(pid(), "VmHWM:"); }
  // The slowest of `count` pings on a new connection, in milliseconds.
  double ping_ms() const {
    int fd = connect_to(socket);
    std::string pending;
    auto start = Clock::now();
    write_all(fd, R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                  "\n");
    read_line(fd, pending);
    ::close(fd);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
};

void report(const char* name, long start, long peak, long settled, const std::string& extra) {
  std::printf("%-12s start %7.1f MiB  peak %7.1f MiB  settled %7.1f MiB  %s\n", name, mib(start),
              mib(peak), mib(settled), extra.c_str());
  std::fflush(stdout);
}

// Waits until the daemon's resident memory stops falling (or 5 s), for the settled figure.
long settled_rss(const Daemon& d) {
  long last = d.rss();
  for (int i = 0; i < 25; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    long now = d.rss();
    if (now >= last) return now;
    last = now;
  }
  return last;
}

void case_lines(const Daemon& d) {
  long start = d.rss();
  const std::string chunk(1 << 20, 'x');
  std::string head = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")";
  std::vector<std::thread> writers;
  std::atomic<int> cut{0};
  std::vector<int> fds;
  for (int c = 0; c < 5; ++c) fds.push_back(connect_to(d.socket));
  for (int c = 0; c < 5; ++c) {
    writers.emplace_back([&, fd = fds[c]] {
      bool ok = write_all(fd, head);
      for (int i = 0; ok && i < 100; ++i) ok = write_all(fd, chunk);
      if (!ok) ++cut;
    });
  }
  for (auto& w : writers) w.join();
  // The lines are still open (no line end yet): what the daemon holds for them now.
  long held = settled_rss(d);
  long peak = d.peak();
  for (int fd : fds) ::close(fd);
  report("lines", start, peak, held,
         "(held while open; " + std::to_string(cut.load()) + " of 5 cut by the daemon)");
}

void case_pings(const Daemon& d) {
  long start = d.rss();
  int fd = connect_to(d.socket);
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  std::string batch;
  for (int i = 0; i < 10000; ++i) {
    batch += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
             R"(,"method":"ping"})"
             "\n";
  }
  auto began = Clock::now();
  long sent = 0;
  size_t offset = 0;
  long peak_seen = 0;
  while (sent < 5000000) {
    ssize_t n = ::send(fd, batch.data() + offset, batch.size() - offset, MSG_NOSIGNAL);
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      peak_seen = std::max(peak_seen, d.rss());
      if (::poll(&p, 1, 3000) <= 0) break;  // the daemon reads no more
      continue;
    }
    if (n <= 0) break;
    offset += static_cast<size_t>(n);
    if (offset == batch.size()) {
      offset = 0;
      sent += 10000;
    }
  }
  double secs = std::chrono::duration<double>(Clock::now() - began).count();
  long held = settled_rss(d);
  long peak = d.peak();
  double other = d.ping_ms();
  ::close(fd);
  char extra[160];
  std::snprintf(extra, sizeof extra,
                "(%ld pings sent in %.1f s before the daemon stopped reading;"
                " a ping elsewhere %.1f ms)",
                sent, secs, other);
  report("pings", start, peak, held, extra);
}

void case_subscribers(const Daemon& d, const fs::path& shell) {
  long start = d.rss();
  std::vector<int> subs;
  for (int i = 0; i < 5; ++i) {
    subs.push_back(connect_to(d.socket));
    write_all(subs.back(), R"({"jsonrpc":"2.0","id":1,"method":"events.subscribe"})"
                           "\n");
  }
  wendro::base::ChildSpec emit;
  emit.argv = {shell.string(), "--emit", d.socket, "100000"};
  auto began = Clock::now();
  auto emitter = wendro::base::Child::spawn(emit);
  if (emitter) (void)emitter->wait();
  double secs = std::chrono::duration<double>(Clock::now() - began).count();
  long held = settled_rss(d);
  long peak = d.peak();
  for (int fd : subs) ::close(fd);
  auto log = wendro::base::read_file((d.root / "daemon.log").string());
  long lag_lines = 0;
  for (size_t at = log ? log->find("lagged by") : std::string::npos; at != std::string::npos;
       at = log->find("lagged by", at + 1)) {
    ++lag_lines;
  }
  char extra[160];
  std::snprintf(extra, sizeof extra,
                "(100000 notifications answered in %.1f s; %ld lag lines "
                "logged)",
                secs, lag_lines);
  report("subscribers", start, peak, held, extra);
}

void case_object(const Daemon& d) {
  long start = d.rss();
  std::string line = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{)";
  for (long i = 0; line.size() < 98000000; ++i) {
    line += "\"k" + std::to_string(i) + "\":" + std::to_string(i % 10) + ",";
  }
  line += "\"end\":0}}\n";
  int fd = connect_to(d.socket);
  std::thread writer([&] { write_all(fd, line); });
  std::string pending;
  auto reply = read_line(fd, pending, 120000);
  writer.join();
  long held = settled_rss(d);
  long peak = d.peak();
  ::close(fd);
  std::string what = reply ? reply->substr(0, 120) : "no reply";
  report("object", start, peak, held, "(reply: " + what + ")");
}

// The slowest ping on other connections while `send` runs.
double slowest_ping_during(const Daemon& d, const std::function<void()>& send) {
  std::atomic<bool> done{false};
  std::thread sender([&] {
    send();
    done = true;
  });
  double slowest = 0;
  while (!done) slowest = std::max(slowest, d.ping_ms());
  sender.join();
  return slowest;
}

void case_stall(const Daemon& d) {
  long start = d.rss();
  // The slowest ping elsewhere while one ping carrying `bytes` of padding is sent and answered.
  auto slowest_during_ping_of = [&](std::size_t bytes) {
    const std::string pad(bytes, 'A');
    return slowest_ping_during(d, [&] {
      int fd = connect_to(d.socket);
      write_all(fd,
                R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"data":")" + pad + "\"}}\n");
      std::string pending;
      read_line(fd, pending, 120000);
      ::close(fd);
    });
  };
  double write_ms = slowest_during_ping_of(90000000);
  double line_ms = slowest_during_ping_of(100000000);
  long held = settled_rss(d);
  char extra[160];
  std::snprintf(extra, sizeof extra,
                "(slowest ping elsewhere: %.0f ms during a 90 MB string, "
                "%.0f ms during a 100 MB one)",
                write_ms, line_ms);
  report("stall", start, d.peak(), held, extra);
}

// A JSON value of about `bytes` bytes of the named shape.
std::string value_of_shape(const std::string& shape, std::size_t bytes) {
  std::string v;
  v.reserve(bytes + 256);
  auto repeat = [&](const std::string& open, const std::string& item, const std::string& close) {
    v = open;
    while (v.size() + item.size() + close.size() < bytes) v += item;
    if (v.back() == ',') v.pop_back();
    v += close;
  };
  if (shape == "objects") {
    repeat("[", "{},", "]");
  } else if (shape == "nested") {
    std::string deep = std::string(120, '[') + "0" + std::string(120, ']') + ",";
    repeat("[", deep, "]");
  } else if (shape == "numbers") {
    repeat("[", "0,", "]");
  } else if (shape == "strings") {
    repeat("[", "\"\",", "]");
  } else if (shape == "members") {
    v = "{";
    for (long i = 0; v.size() + 24 < bytes; ++i) v += "\"k" + std::to_string(i) + "\":0,";
    v += "\"end\":0}";
  } else {
    v = "\"" + std::string(bytes - 2, 'A') + "\"";
  }
  return v;
}

void case_builds(const Daemon& d, const std::string& shape) {
  long start = d.rss();
  constexpr int kConnections = 16;
  const std::string line = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":)" +
                           value_of_shape(shape, 16 * 1024 * 1024) + "}\n";
  std::atomic<int> answered{0};
  auto began = Clock::now();
  double slowest = slowest_ping_during(d, [&] {
    std::vector<std::thread> clients;
    for (int c = 0; c < kConnections; ++c) {
      clients.emplace_back([&] {
        int fd = connect_to(d.socket);
        std::thread writer([&] { write_all(fd, line); });
        std::string pending;
        auto reply = read_line(fd, pending, 300000);
        writer.join();
        if (reply && reply->find("\"pong\":true") != std::string::npos) ++answered;
        ::close(fd);
      });
    }
    for (auto& c : clients) c.join();
  });
  double secs = std::chrono::duration<double>(Clock::now() - began).count();
  long peak = d.peak();
  long held = settled_rss(d);
  char extra[200];
  std::snprintf(extra, sizeof extra,
                "(%-8s %d of %d answered in %.1f s; peak %.0f MiB over start; slowest ping "
                "elsewhere %.0f ms)",
                shape.c_str(), answered.load(), kConnections, secs, mib(peak - start), slowest);
  report("builds", start, peak, held, extra);
}

void case_readers(const Daemon& d) {
  long start = d.rss();
  constexpr int kConnections = 20;
  std::string batch;
  for (int i = 0; i < 10000; ++i) {
    batch += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})" "\n";
  }
  std::vector<int> fds;
  std::vector<std::thread> senders;
  for (int c = 0; c < kConnections; ++c) fds.push_back(connect_to(d.socket));
  for (int c = 0; c < kConnections; ++c) {
    senders.emplace_back([&, fd = fds[c]] {
      ::fcntl(fd, F_SETFL, O_NONBLOCK);
      size_t offset = 0;
      for (;;) {
        ssize_t n = ::send(fd, batch.data() + offset, batch.size() - offset, MSG_NOSIGNAL);
        if (n < 0 && errno == EAGAIN) {
          pollfd p{fd, POLLOUT, 0};
          if (::poll(&p, 1, 3000) <= 0) return;  // the daemon reads no more
          continue;
        }
        if (n <= 0) return;
        offset = (offset + static_cast<size_t>(n)) % batch.size();
      }
    });
  }
  for (auto& s : senders) s.join();
  long held = settled_rss(d);
  double other = d.ping_ms();
  auto closed = Clock::now();
  for (int fd : fds) ::close(fd);
  long back = d.rss();
  double back_s = 0;
  while (back > start + 96 * 1024 && back_s < 30) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    back = d.rss();
    back_s = std::chrono::duration<double>(Clock::now() - closed).count();
  }
  char extra[200];
  std::snprintf(extra, sizeof extra,
                "(held %.0f MiB over start; a ping elsewhere %.1f ms; %.0f MiB over start "
                "%.2f s after closing)",
                mib(held - start), other, mib(back - start), back_s);
  report("readers", start, d.peak(), back, extra);
}

void case_names(const Daemon& d) {
  auto log_size = [&] {
    std::error_code ec;
    auto size = fs::file_size(d.root / "daemon.log", ec);
    return ec ? 0 : static_cast<long>(size);
  };
  long start = d.rss();
  long log_before = log_size();
  const std::string line = R"({"jsonrpc":"2.0","method":")" + std::string(1 << 20, 'm') + "\"}\n";
  auto began = Clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < 50; ++c) {
    clients.emplace_back([&] {
      int fd = connect_to(d.socket);
      write_all(fd, line);
      ::shutdown(fd, SHUT_WR);
      std::string pending;
      read_line(fd, pending);  // the end of input: nothing is answered
      ::close(fd);
    });
  }
  for (auto& c : clients) c.join();
  double secs = std::chrono::duration<double>(Clock::now() - began).count();
  d.ping_ms();
  char extra[160];
  std::snprintf(extra, sizeof extra, "(%.1f KiB of log in %.1f s)",
                static_cast<double>(log_size() - log_before) / 1024.0, secs);
  report("names", start, d.peak(), settled_rss(d), extra);
}

// The shell role: `count` notify calls on one connection, reading the replies as they come.
int emit_notifications(const std::string& socket, int count) {
  int fd = connect_to(socket);
  std::thread writer([&] {
    std::string batch;
    for (int i = 0; i < count; ++i) {
      batch += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
               R"(,"method":"notify","params":{"title":"bench )" + std::to_string(i) + "\"}}\n";
      if (batch.size() > 65536 || i + 1 == count) {
        write_all(fd, batch);
        batch.clear();
      }
    }
  });
  std::string pending;
  for (int i = 0; i < count; ++i) {
    if (!read_line(fd, pending)) return 1;
  }
  writer.join();
  ::close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--emit") {
    return emit_notifications(argv[2], std::atoi(argv[3]));
  }
  std::vector<std::string> cases;
  for (int i = 1; i < argc; ++i) cases.push_back(argv[i]);
  if (cases.empty()) {
    cases = {"lines", "pings", "subscribers", "object", "stall", "builds", "readers", "names"};
  }
  fs::path self = fs::read_symlink("/proc/self/exe");
  fs::path bin = self.parent_path();
  int n = 0;
  for (const auto& c : cases) {
    Daemon d(bin, self, n++);
    if (c == "lines")
      case_lines(d);
    else if (c == "pings")
      case_pings(d);
    else if (c == "subscribers")
      case_subscribers(d, d.root / "bin/wendroctl");
    else if (c == "object")
      case_object(d);
    else if (c == "stall")
      case_stall(d);
    else if (c == "builds")
      for (const char* shape : {"objects", "nested", "numbers", "strings", "members", "string"}) {
        Daemon fresh(bin, self, n++);
        case_builds(fresh, shape);
      }
    else if (c.rfind("builds:", 0) == 0)
      case_builds(d, c.substr(7));
    else if (c == "readers")
      case_readers(d);
    else if (c == "names")
      case_names(d);
    else
      std::fprintf(stderr, "client_memory_bench: no case %s\n", c.c_str());
  }
  return 0;
}
