// What one client can make wendrod hold, measured on the real daemon: its resident memory
// (VmRSS) and its peak (VmHWM) under clients that send without reading, send lines without an
// end or requests of many small values, and the largest replies a window may have in flight.
// The bounds are generous: they tell a bounded daemon from one that holds what it is sent.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/base64.hpp"
#include "base/file_io.hpp"
#include "daemon/core/socket_tests/daemon_fixture.hpp"
#include "daemon/core/socket_tests/memory_probe.hpp"
#include "proto/client_limits.hpp"
#include "testing/memory_figures.hpp"

namespace wendro::daemon::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using wendro::testing::kMemoryFiguresHold;
namespace limits = proto::limits;

constexpr long kMiB = 1024;  // in the KiB of /proc/PID/status
constexpr long kUnsentCapKiB = static_cast<long>(limits::kMaxUnsentBytes / 1024);
constexpr long kRequestLineKiB = static_cast<long>(limits::kMaxRequestLine / 1024);

// Waits (up to 20 s) until the daemon's resident memory is at most `kib`; the last figure.
long rss_falls_to(pid_t pid, long kib) {
  long rss = status_kib(pid, "VmRSS");
  for (int i = 0; i < 2000 && rss > kib; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    rss = status_kib(pid, "VmRSS");
  }
  return rss;
}

// False once the daemon has closed its end.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Pings on connections of their own, one after another, until `done`; each must be answered.
void ping_until(const Daemon& daemon, const std::atomic<bool>& done, int& answered) {
  do {
    RawClient other(daemon.socket());
    ASSERT_TRUE(other.connected());
    other.write(request("ping") + "\n");
    auto line = other.read_line();
    ASSERT_TRUE(line) << "a ping elsewhere went unanswered";
    ASSERT_EQ(json::parse(*line)["result"]["pong"], true);
    ++answered;
  } while (!done);
}

class ClientLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon.start();
    ASSERT_TRUE(daemon.running()) << daemon.log();
    // The baseline is read once the daemon listens and before the test sends anything. VmHWM
    // covers the whole life of a process, so the peak figures rely on each test having a daemon of
    // its own.
    start_kib = status_kib(daemon.pid(), "VmRSS");
    ASSERT_GT(start_kib, 0);
  }
  long peak_kib() const { return status_kib(daemon.pid(), "VmHWM"); }

  Daemon daemon;
  long start_kib = 0;
};

// Fills the connection without reading until the daemon stops taking input, checks its peak and
// that others are still served, then reads everything back to show that no reply was lost or
// reordered.
TEST_F(ClientLimits, AClientThatNeverReadsHoldsAboutTheCapAndGetsEveryReply) {
  int fd = connect_to(daemon.socket());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fcntl(fd, F_SETFL, O_NONBLOCK), 0);
  std::string batch;
  // Ids run from 0 to 9999 in each batch, so one string can be sent repeatedly, and reply number
  // n, counted from 0, must carry id n % 10000.
  for (int i = 0; i < 10000; ++i) batch += request("ping", nullptr, i % 10000) + "\n";
  // 5,000,000 pings, sent until the daemon stops taking them.
  constexpr long kBatches = 500;
  long batches = 0;
  size_t offset = 0;
  while (batches < kBatches) {
    ssize_t n = ::send(fd, batch.data() + offset, batch.size() - offset, MSG_NOSIGNAL);
    if (n < 0 && errno == EAGAIN) {
      // A full socket buffer alone proves little, as the daemon may just be busy; three seconds
      // without room for more is taken as the point where it has stopped reading.
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 3000) <= 0) break;  // no longer read
      continue;
    }
    ASSERT_GT(n, 0) << std::strerror(errno);
    offset += static_cast<size_t>(n);
    if (offset == batch.size()) {
      offset = 0;
      ++batches;
    }
  }
  EXPECT_LT(batches, kBatches) << "the daemon read every request without sending a reply";
  long peak = peak_kib();
  if (kMemoryFiguresHold) {
    EXPECT_LE(peak, start_kib + kUnsentCapKiB + 16 * kMiB) << "peak " << peak << " KiB";
  }
  EXPECT_EQ(daemon.call(As::kOther, "ping")["result"]["pong"], true);

  // Reading now, the client gets a reply to every ping it sent, in order. The ping cut off
  // mid-way is finished first, so every line sent is a whole request.
  size_t line_end = offset == 0 ? 0 : batch.find('\n', offset - 1) + 1;
  // The search from offset - 1 leaves a cut that falls on a line end where it is. With newlines at
  // indexes 1 and 4, offset 2 gives line_end 2 and one line, with nothing left to send; offset 3
  // gives line_end 5 and two lines, with two bytes to send.
  long expected = batches * 10000 +
                  static_cast<long>(std::count(batch.begin(), batch.begin() + line_end, '\n'));
  long replies = 0;
  bool in_order = true;
  // Replies must be drained while the rest of the cut ping is sent: the daemon may take no more
  // input until its replies move, so a blocking send before any read could wait without end.
  std::thread reader([&] {
    std::string pending;
    char buffer[65536];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20000) <= 0) break;
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, static_cast<size_t>(n));
      size_t start = 0;
      for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
        json reply = json::parse(pending.substr(start, end - start), nullptr, false);
        in_order = in_order && reply["id"] == replies % 10000 && reply.contains("result");
        ++replies;
      }
      pending.erase(0, start);
    }
  });
  // Clears O_NONBLOCK, because send_all would take EAGAIN for a closed connection and leave the
  // last ping unfinished.
  ASSERT_EQ(::fcntl(fd, F_SETFL, 0), 0);
  if (offset > 0) send_all(fd, std::string_view(batch).substr(offset, line_end - offset));
  ::shutdown(fd, SHUT_WR);
  // The half-close ends the requests but still lets replies in. The reader stops when the daemon
  // closes or after 20 s of silence, and its plain counters may be read only after this join.
  reader.join();
  ::close(fd);
  EXPECT_EQ(replies, expected);
  EXPECT_TRUE(in_order);
}

TEST_F(ClientLimits, ALineOverTheLimitEndsItsConnectionAndIsNotKept) {
  int fd = connect_to(daemon.socket());
  ASSERT_GE(fd, 0);
  std::atomic<bool> done{false};
  long written = 0;
  // Sends the opening of a request and then 1 MiB pieces without a newline, so the line never
  // ends. `written` counts pieces sent whole; the first failed send stops the loop, and `done` is
  // set either way to let ping_until finish.
  std::thread writer([&] {
    const std::string chunk(1 << 20, 'x');
    bool ok = send_all(fd, R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")");
    for (int i = 0; ok && i < 400; ++i) {
      ok = send_all(fd, chunk);
      if (ok) ++written;
    }
    done = true;
  });
  int answered = 0;
  ping_until(daemon, done, answered);
  writer.join();
  ::close(fd);
  EXPECT_GE(answered, 1);
  EXPECT_LT(written, 400) << "the daemon took the whole 400 MB line";
  EXPECT_TRUE(daemon.wait_for_log("wendrod: connection error: request line longer than " +
                                  limits::megabytes(limits::kMaxRequestLine)))
      << daemon.log();
  if (kMemoryFiguresHold) {
    long peak = peak_kib();
    // Room for one line at the limit plus 32 MiB; the second bound then checks that the buffer is
    // given up once the connection is gone.
    EXPECT_LE(peak, start_kib + kRequestLineKiB + 32 * kMiB) << "peak " << peak << " KiB";
    long rss = rss_falls_to(daemon.pid(), start_kib + 16 * kMiB);
    EXPECT_LE(rss, start_kib + 16 * kMiB) << "start " << start_kib << " KiB";
  }
  EXPECT_EQ(daemon.call(As::kOther, "ping")["result"]["pong"], true);
}

TEST_F(ClientLimits, ARequestOfManySmallValuesIsRefusedBeforeItIsBuilt) {
  // 90 MB of params made of small values: would cost far more to build than any method takes.
  std::string line = R"({"jsonrpc":"2.0","id":7,"method":"ping","params":[)";
  line.reserve(90'000'100);
  while (line.size() < 90'000'000) line += "0,";
  line += "0]}\n";
  RawClient client(daemon.socket());
  ASSERT_TRUE(client.connected());
  std::atomic<bool> done{false};
  std::thread writer([&] {
    client.write(line);
    done = true;
  });
  int answered = 0;
  ping_until(daemon, done, answered);
  writer.join();
  auto reply_line = client.read_line(std::chrono::seconds(60));
  ASSERT_TRUE(reply_line);
  json reply = json::parse(*reply_line);
  EXPECT_EQ(reply["id"], nullptr);
  EXPECT_EQ(reply["error"]["code"], -32700);
  EXPECT_EQ(reply["error"]["message"].get<std::string>().rfind(
                "parse error: a value this large takes more than " +
                    limits::megabytes(limits::kMaxRequestCost) + " to build at line 1 column ",
                0),
            0u)
      << reply_line->substr(0, 200);
  if (kMemoryFiguresHold) {
    long peak = peak_kib();
    // The line itself is 90,000,000 / 1,048,576, about 85.8 MiB, hence 86; the other 32 MiB must
    // cover all that was built before the refusal.
    EXPECT_LE(peak, start_kib + 86 * kMiB + 32 * kMiB) << "peak " << peak << " KiB";
    long rss = rss_falls_to(daemon.pid(), start_kib + 16 * kMiB);
    EXPECT_LE(rss, start_kib + 16 * kMiB) << "start " << start_kib << " KiB";
  }
  // The connection goes on.
  client.write(request("ping", nullptr, 8) + "\n");
  // Unlike a line over the length limit, a value refused for its cost ends only its own request.
  auto next = client.read_line();
  ASSERT_TRUE(next);
  EXPECT_EQ(json::parse(*next)["id"], 8);
}

TEST_F(ClientLimits, ALargeValueThatIsReadLeavesTheMemoryWhereItWas) {
  // Just within the limit: 1,500,000 members make a value of many small blocks.
  std::string line = R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{)";
  for (int i = 0; i < 1'500'000; ++i) line += "\"k" + std::to_string(i) + "\":1,";
  line += R"("end":1}})"
          "\n";
  RawClient client(daemon.socket());
  ASSERT_TRUE(client.connected());
  std::thread writer([&] { client.write(line); });
  auto reply = client.read_line(std::chrono::seconds(60));
  writer.join();
  ASSERT_TRUE(reply);
  EXPECT_EQ(json::parse(*reply)["result"]["pong"], true);
  if (kMemoryFiguresHold) {
    // Freed small blocks can stay with the allocator, so this waits for resident memory to fall;
    // the peak is only printed, not bounded.
    long rss = rss_falls_to(daemon.pid(), start_kib + 16 * kMiB);
    EXPECT_LE(rss, start_kib + 16 * kMiB)
        << "start " << start_kib << " KiB, peak " << peak_kib() << " KiB";
  }
}

// An app window of the test host table, with its files folder.
class ClientLimitsOfAWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string package = daemon.root() + "/packages/notes";
    ASSERT_TRUE(write_notes_app(package));
    std::string data = daemon.root() + "/xdg/wendro/data/notes";
    files = data + "/files";
    fs::create_directories(files);
    // The key is the token that the tests pass to host.hello. Everything is in place before
    // start(), since the daemon's environment is fixed when it is spawned.
    json table = {{"window",
                   {{"app_id", "notes"},
                    {"kind", "app"},
                    {"builtin", false},
                    {"package_dir", package},
                    {"data_folder", data}}}};
    ASSERT_TRUE(base::write_file_atomic(daemon.root() + "/hosts.json", table.dump()));
    daemon.add_env("WENDRO_SANDBOX=0");
    daemon.add_env("WENDRO_TEST_HOST_TABLE=" + daemon.root() + "/hosts.json");
    daemon.start();
    ASSERT_TRUE(daemon.running()) << daemon.log();
  }

  Daemon daemon;
  std::string files;
};

TEST_F(ClientLimitsOfAWindow, TwoLargestReadsInFlightBothReachASlowReader) {
  std::string content(limits::kMaxWholeFileBytes, '\0');
  // Gives the bytes 0, 30, 61 and so on (1 * 7919 >> 8 is 30), a changing pattern in which a lost
  // or shifted piece is likely to show.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 8);
  {
    std::ofstream out(files + "/big.bin", std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  RawClient client(daemon.socket());
  ASSERT_TRUE(client.connected());
  client.write(request("host.hello", {{"token", "window"}}, 0) + "\n" +
               request("files.read", {{"path", "big.bin"}, {"encoding", "base64"}}, 1) + "\n" +
               request("files.read", {{"path", "big.bin"}, {"encoding", "base64"}}, 2) + "\n" +
               request("ping", nullptr, 3) + "\n");
  auto hello = client.read_line();
  ASSERT_TRUE(hello);
  ASSERT_TRUE(json::parse(*hello).contains("result")) << *hello;
  for (int id = 1; id <= 2; ++id) {
    SCOPED_TRACE(id);
    auto line = client.read_line(std::chrono::seconds(60));
    ASSERT_TRUE(line);
    json reply = json::parse(*line);
    ASSERT_EQ(reply["id"], id);
    ASSERT_TRUE(reply.contains("result")) << line->substr(0, 300);
    const std::string& data = reply["result"]["data"].get_ref<const std::string&>();
    // Base64 makes four characters of every three bytes, rounded up: 64 MiB is 67,108,864 bytes,
    // 22,369,622 groups and so 89,478,488 characters. The literal must change with
    // kMaxWholeFileBytes.
    EXPECT_EQ(data.size(), 89478488u);
    auto decoded = base::base64_decode(data);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(*decoded == content);
  }
  auto ping = client.read_line();
  ASSERT_TRUE(ping);
  EXPECT_EQ(json::parse(*ping)["id"], 3);
}

// Only the oversized reply is replaced by an error; the session goes on, as the second read, sent
// behind it, shows.
TEST_F(ClientLimitsOfAWindow, AReplyOverTheLimitIsAnErrorInstead) {
  // Control characters are written as six-character escapes: a sixth of the limit and 1 MiB
  // more of them make a reply over it.
  ASSERT_TRUE(base::write_file_atomic(
      files + "/escapes.txt", std::string(limits::kMaxReplyLine / 6 + limits::kMiB, '\x01')));
  ASSERT_TRUE(base::write_file_atomic(files + "/small.txt", "hello"));
  auto replies = daemon.send(As::kOther,
                             {request("host.hello", {{"token", "window"}}, 0),
                              request("files.read", {{"path", "escapes.txt"}}, 1),
                              request("files.read", {{"path", "small.txt"}}, 2)},
                             3);
  ASSERT_EQ(replies.size(), 3u);
  json big = json::parse(replies[1]);
  EXPECT_EQ(big["id"], 1);
  EXPECT_EQ(big["error"]["code"], -32602);
  const std::string too_large =
      "reply too large (" + limits::megabytes(limits::kMaxReplyLine) + " max)";
  EXPECT_EQ(big["error"]["message"], too_large);
  EXPECT_EQ(json::parse(replies[2])["result"]["data"], "hello");
  EXPECT_TRUE(daemon.wait_for_log("wendrod: files.read failed: " + too_large));
}

}  // namespace
}  // namespace wendro::daemon::testing
