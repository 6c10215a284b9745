// What many clients at once make wendrod hold, and what a long session of windows leaves behind,
// measured on the real daemon: its resident memory (VmRSS) and peak (VmHWM), its log and its
// open descriptors. The bounds are the daemon's figures with room to spare: they tell a daemon
// within one budget from one whose clients' shares add up. Times are sanity limits only.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/file_io.hpp"
#include "daemon/core/socket_tests/daemon_fixture.hpp"
#include "daemon/core/socket_tests/memory_probe.hpp"
#include "proto/client_limits.hpp"
#include "testing/memory_figures.hpp"

namespace wendro::daemon::testing {
namespace {

namespace fs = std::filesystem;
namespace limits = proto::limits;
using nlohmann::json;
using wendro::testing::kMemoryFiguresHold;

constexpr long kMiB = 1024;  // in the KiB of /proc/PID/status

// Waits (up to 30 s) until `value()` is at most `bound`; the last value.
template <class F>
long falls_to(F value, long bound) {
  long now = value();
  for (int i = 0; i < 600 && now > bound; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    now = value();
  }
  return now;
}

long open_descriptors(pid_t pid) {
  std::error_code ec;
  long count = 0;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    ++count;
  }
  return count;
}

// The daemon's descriptors once it is idle: the connections of its start-up probe and of any
// call just made are closed a moment after their peers went, so the lowest of a few looks.
long idle_descriptors(pid_t pid) {
  long lowest = open_descriptors(pid);
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lowest = std::min(lowest, open_descriptors(pid));
  }
  return lowest;
}

class ClientBudget : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon.start();
    ASSERT_TRUE(daemon.running()) << daemon.log();
    start_kib = rss();
    ASSERT_GT(start_kib, 0);
  }
  long rss() const { return status_kib(daemon.pid(), "VmRSS"); }
  long peak() const { return status_kib(daemon.pid(), "VmHWM"); }
  long log_bytes() const { return static_cast<long>(daemon.log().size()); }

  Daemon daemon;
  long start_kib = 0;
};

TEST_F(ClientBudget, SixteenLargeValuesAtOnceAreAllAnsweredWithinOneBudget) {
  // The costliest shape a stored value may have, at the largest size it may have: each empty
  // object costs about 100 bytes once built.
  std::string value = "[";
  while (value.size() + 3 < limits::kMaxValueBytes) value += "{},";
  value += "{}]";
  const std::string line = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":)" + value + "}\n";
  // Under a sanitizer, where no memory figure holds and every block costs several times as
  // much, fewer connections show that every one is answered.
  const int kConnections = kMemoryFiguresHold ? 16 : 4;
  std::atomic<int> answered{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> clients;
  for (int c = 0; c < kConnections; ++c) {
    clients.emplace_back([&] {
      RawClient client(daemon.socket());
      std::thread writer([&] { client.write(line); });
      auto reply = client.read_line(std::chrono::minutes(5));
      writer.join();
      if (reply && json::parse(*reply, nullptr, false)["result"]["pong"] == true) ++answered;
    });
  }
  // Small calls go on meanwhile.
  int pings = 0;
  std::thread pinger([&] {
    while (!done) {
      json pong = daemon.call(As::kOther, "ping");
      if (pong["result"]["pong"] == true) ++pings;
    }
  });
  for (auto& c : clients) c.join();
  done = true;
  pinger.join();
  EXPECT_EQ(answered, kConnections) << daemon.log();
  EXPECT_GE(pings, 1);
  if (kMemoryFiguresHold) {
    long high = peak();
    // 1 GiB is the figure; the lines alone are 256 MiB, and each value built costs ~470 MiB.
    EXPECT_LE(high, start_kib + 1280 * kMiB) << "peak " << high << " KiB";
    long now = falls_to([&] { return rss(); }, start_kib + 96 * kMiB);
    EXPECT_LE(now, start_kib + 96 * kMiB) << "start " << start_kib << " KiB";
  }
}

TEST_F(ClientBudget, ConnectionsThatNeverReadShareOneBudgetAndGiveItBack) {
  constexpr int kConnections = 20;
  std::string batch;
  for (int i = 0; i < 10000; ++i) batch += request("ping", nullptr, i) + "\n";
  std::vector<int> fds;
  for (int c = 0; c < kConnections; ++c) {
    fds.push_back(connect_to(daemon.socket()));
    ASSERT_GE(fds.back(), 0);
  }
  // A sanitized daemon answers pings too slowly to fill its budget in any sensible time: there
  // the senders stop after a while, and what is checked is that nothing goes wrong on the way.
  const auto stop_sending = std::chrono::steady_clock::now() +
                            (kMemoryFiguresHold ? std::chrono::seconds(60) : std::chrono::seconds(10));
  std::vector<std::thread> senders;
  for (int fd : fds) {
    senders.emplace_back([&, fd] {
      ::fcntl(fd, F_SETFL, O_NONBLOCK);
      size_t offset = 0;
      while (std::chrono::steady_clock::now() < stop_sending) {
        ssize_t n = ::send(fd, batch.data() + offset, batch.size() - offset, MSG_NOSIGNAL);
        if (n < 0 && errno == EAGAIN) {
          pollfd p{fd, POLLOUT, 0};
          if (::poll(&p, 1, 3000) <= 0) return;  // no longer read
          continue;
        }
        if (n <= 0) return;
        offset = (offset + static_cast<size_t>(n)) % batch.size();
      }
    });
  }
  for (auto& s : senders) s.join();
  // A short call from a connection that holds nothing is answered whatever the others hold.
  EXPECT_EQ(daemon.call(As::kOther, "ping")["result"]["pong"], true);
  if (kMemoryFiguresHold) {
    long held = rss();
    EXPECT_LE(held, start_kib + 768 * kMiB) << "held " << held << " KiB";
    EXPECT_LE(peak(), start_kib + 768 * kMiB + 64 * kMiB);
  }
  for (int fd : fds) ::close(fd);
  if (kMemoryFiguresHold) {
    long now = falls_to([&] { return rss(); }, start_kib + 96 * kMiB);
    EXPECT_LE(now, start_kib + 96 * kMiB) << "start " << start_kib << " KiB";
  }
}

TEST_F(ClientBudget, ClientTextInTheLogIsCutAndRepeatedFailuresAreCounted) {
  long before = log_bytes();
  // Calls without an id whose method names are 1 MiB long, each on a connection of its own.
  const std::string name(limits::kMiB, 'm');
  std::vector<std::thread> clients;
  for (int c = 0; c < 50; ++c) {
    clients.emplace_back([&] {
      RawClient client(daemon.socket());
      client.write(json{{"jsonrpc", "2.0"}, {"method", name}}.dump() + "\n");
      client.shutdown_write();
      EXPECT_TRUE(client.closed_by_peer());
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_TRUE(daemon.wait_for_log(name.substr(0, limits::kMaxLoggedText) + "\u2026 (" +
                                  std::to_string(name.size()) + " bytes) failed: no method "));
  EXPECT_LE(log_bytes() - before, static_cast<long>(limits::kMiB));

  // One connection that fails call after call writes a few lines and then counts the rest.
  std::vector<std::string> calls;
  for (int i = 0; i < 200; ++i) calls.push_back(request("session.command", {{"cmd", "reboot"}}));
  before = log_bytes();
  auto replies = daemon.send(As::kShell, calls);
  ASSERT_EQ(replies.size(), 200u);
  EXPECT_EQ(json::parse(replies.back())["error"]["message"], "unknown session command reboot");
  ASSERT_TRUE(daemon.wait_for_log("\u2026 and " +
                                  std::to_string(200 - limits::kMaxFailureLines) +
                                  " more like this"));
  std::string added = daemon.log().substr(static_cast<size_t>(before));
  size_t lines = 0;
  for (char c : added) lines += c == '\n';
  EXPECT_EQ(lines, limits::kMaxFailureLines + 1) << added;
}

TEST_F(ClientBudget, SubscribersThatHangUpAreClosedAtOnce) {
  // Every connection's end counted once the daemon is idle.
  long descriptors = idle_descriptors(daemon.pid());
  ASSERT_GT(descriptors, 0);
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<RawClient>> subscribers;
    for (int i = 0; i < 20; ++i) {
      subscribers.push_back(std::make_unique<RawClient>(daemon.socket()));
      subscribers.back()->write(request("events.subscribe") + "\n");
      ASSERT_TRUE(subscribers.back()->read_line());
    }
    EXPECT_GE(open_descriptors(daemon.pid()), descriptors + 20);
    subscribers.clear();
    long now = falls_to([&] { return open_descriptors(daemon.pid()); }, descriptors);
    EXPECT_LE(now, descriptors) << "round " << round;
  }
  // A subscriber that only stops sending still gets its events.
  RawClient half(daemon.socket());
  half.write(request("events.subscribe") + "\n");
  half.shutdown_write();
  ASSERT_TRUE(half.read_line());
  EXPECT_EQ(daemon.call(As::kShell, "notify", {{"title", "still there"}})["result"], true);
  bool seen = false;
  for (int i = 0; i < 10 && !seen; ++i) {
    auto line = half.read_line();
    if (!line) break;
    seen = line->find("still there") != std::string::npos;
  }
  EXPECT_TRUE(seen);
}

// Windows opened and closed one after another: the host program says `host.hello` (which
// subscribes its connection) and ends, as a window that the user closes.
TEST(ClientBudgetOfWindows, WindowsThatCloseLeaveNothingBehind) {
  Daemon daemon;
  std::string user_apps = daemon.data_dir() + "/apps";
  ASSERT_TRUE(write_notes_app(user_apps + "/notes"));
  std::string tokens = daemon.root() + "/tokens";
  std::string host = daemon.root() + "/window.sh";
  ASSERT_TRUE(base::write_file_atomic(
      host, "#!/bin/sh\nIFS= read -r token <&3\necho \"$token\" >> '" + tokens + "'\nexec '" +
                daemon.other_path() + "' \"$WENDRO_SOCKET\" --lines 1 " +
                "\"{\\\"jsonrpc\\\":\\\"2.0\\\",\\\"id\\\":1,\\\"method\\\":\\\"host.hello\\\"," +
                "\\\"params\\\":{\\\"token\\\":\\\"$token\\\"}}\" >/dev/null\n"));
  fs::permissions(host, fs::perms::owner_all);
  daemon.add_env("WENDRO_SANDBOX=0");
  daemon.add_env("WENDRO_APPS_PATH=" + user_apps);
  daemon.add_env("WENDRO_HOST_BIN=" + host);
  daemon.start();
  ASSERT_TRUE(daemon.running()) << daemon.log();

  auto launch = [&] {
    json launched = daemon.call(As::kShell, "apps.launch", {{"id", "notes"}});
    if (!launched.contains("result")) return false;
    // The window ends by itself once it has said hello; the daemon reaps it.
    std::string proc = "/proc/" + std::to_string(launched["result"]["pid"].get<long>());
    for (int i = 0; i < 600 && fs::exists(proc); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  };
  ASSERT_TRUE(launch()) << daemon.log();
  long descriptors = idle_descriptors(daemon.pid());
  long start_kib = status_kib(daemon.pid(), "VmRSS");
  constexpr int kWindows = 40;
  for (int i = 0; i < kWindows; ++i) ASSERT_TRUE(launch()) << i << daemon.log();

  long now = falls_to([&] { return open_descriptors(daemon.pid()); }, descriptors);
  EXPECT_LE(now, descriptors);
  if (kMemoryFiguresHold) {
    EXPECT_LE(status_kib(daemon.pid(), "VmRSS"), start_kib + 16 * kMiB);
  }
  // Every window said hello, and every one has left the host table.
  EXPECT_EQ(daemon.log().find("host.hello failed"), std::string::npos) << daemon.log();
  auto text = base::read_file(tokens);
  ASSERT_TRUE(text);
  int said = 0;
  for (size_t at = 0, end; (end = text->find('\n', at)) != std::string::npos; at = end + 1) {
    std::string token = text->substr(at, end - at);
    json hello = daemon.call(As::kOther, "host.hello", {{"token", token}});
    EXPECT_EQ(hello["error"]["message"], "unknown host token") << hello.dump();
    ++said;
  }
  EXPECT_EQ(said, kWindows + 1);
}

}  // namespace
}  // namespace wendro::daemon::testing
