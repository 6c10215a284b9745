#include "testing/scripted_daemon.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"
#include "testing/test_env.hpp"

namespace wendro::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

/// A client connection to the daemon, as the programs under test open one.
class Client {
 public:
  explicit Client(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    connected_ =
        ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  bool connected() const { return connected_; }
  int fd() const { return fd_.get(); }
  void write(const std::string& bytes) { EXPECT_TRUE(ScriptedDaemon::write_all(fd_.get(), bytes)); }
  /// Reads until `lines` line ends arrived; what came (less when the stream ended or 10 s
  /// passed).
  std::string read_lines(std::size_t lines) {
    std::string got;
    while (static_cast<std::size_t>(std::count(got.begin(), got.end(), '\n')) < lines) {
      if (!read_some(got, 10s)) break;
    }
    return got;
  }
  /// Whether the daemon ended the stream within `time` (anything it still sent is dropped).
  bool ends_within(std::chrono::milliseconds time) {
    std::string ignored;
    const auto deadline = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (!readable(left)) return false;
      if (!read_some(ignored, 0ms)) return true;
    }
    return false;
  }

  /// What one read gives (nothing at the end of the stream or after 10 s).
  std::string read_chunk() {
    std::string got;
    read_some(got, 10s);
    return got;
  }

 private:
  bool readable(std::chrono::milliseconds time) {
    pollfd p{fd_.get(), POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(time.count())) > 0;
  }
  /// False at the end of the stream or when nothing came in `time`.
  bool read_some(std::string& into, std::chrono::milliseconds time) {
    if (time.count() > 0 && !readable(time)) return false;
    char chunk[4096];
    const ssize_t n = ::read(fd_.get(), chunk, sizeof chunk);
    if (n <= 0) return false;
    into.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  base::UniqueFd fd_;
  bool connected_ = false;
};

TEST(ScriptedDaemonAnswer, AnswersOneLinePerConnectionThenCloses) {
  struct Case {
    const char* name;
    std::string request;  ///< what the client writes
    std::string answer;   ///< what the script gives
    bool lingers;         ///< the stream stays open after the answer
  };
  const std::string two_lines = "{\"id\":1}\n{\"event\":2}\n";
  const Case cases[] = {
      {"a call", R"({"id":1,"method":"apps.list"})", two_lines, false},
      {"an event stream lingers", R"({"id":0,"method":"events.subscribe"})", two_lines, true},
      // A second request on the same connection is not read: one line, one answer.
      {"a second line is ignored", "{\"id\":1}\n{\"id\":2}", "{\"id\":1}\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> seen;
    std::optional<ScriptedDaemon> daemon;
    daemon.emplace(dir / "d.sock", [&](const std::string& line) {
      seen.push_back(line);
      return c.answer;
    });
    daemon->linger(10s);
    Client client(daemon->path());
    ASSERT_TRUE(client.connected());
    client.write(c.request + "\n");
    EXPECT_EQ(client.read_lines(std::count(c.answer.begin(), c.answer.end(), '\n')), c.answer)
        << "the answer arrives whole";
    if (c.lingers) {
      EXPECT_FALSE(client.ends_within(300ms)) << "an event stream stays open";
      daemon.reset();  // dropping the daemon cuts the linger short
      EXPECT_TRUE(client.ends_within(5s));
    } else {
      EXPECT_TRUE(client.ends_within(5s)) << "the daemon closes after its answer";
      EXPECT_EQ(daemon->requests(),
                std::vector<std::string>{c.request.substr(0, c.request.find('\n'))});
    }
    EXPECT_EQ(seen.size(), 1u);
  }
}

// Whoever has its reply may look at what the daemon recorded at once: the record is made
// before the answer goes out.
TEST(ScriptedDaemonAnswer, RecordsEachRequestBeforeAnswering) {
  TempDir dir;
  ScriptedDaemon daemon(dir / "d.sock", [](const std::string& line) { return line + "\n"; });
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    Client client(daemon.path());
    ASSERT_TRUE(client.connected());
    const std::string line = "{\"id\":" + std::to_string(i) + "}";
    client.write(line + "\n");
    ASSERT_EQ(client.read_lines(1), line + "\n");
    const std::vector<std::string> requests = daemon.requests();
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(i + 1));
    EXPECT_EQ(requests.back(), line);
  }
}

TEST(ScriptedDaemonHandler, HandsEveryLineInOrderAndKeepsConnectionsApart) {
  TempDir dir;
  ScriptedDaemon daemon(dir / "d.sock",
                        [](ScriptedDaemon::Connection& connection, const json& request) {
                          if (request.is_discarded()) {
                            connection.refuse(json{{"id", nullptr}}, -32700, "parse error");
                          } else {
                            connection.reply(request, {{"conn", connection.index()}});
                          }
                        });
  Client first(daemon.path());
  ASSERT_TRUE(first.connected());
  // Two requests in one write, the second split across writes.
  first.write("{\"id\":1,\"method\":\"a\"}\n{\"id\":2,");
  first.write("\"method\":\"b\"}\nnot json\n");
  EXPECT_EQ(first.read_lines(3),
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"conn\":0}}\n"
            "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{\"conn\":0}}\n"
            "{\"error\":{\"code\":-32700,\"message\":\"parse error\"},\"id\":null,\"jsonrpc\":"
            "\"2.0\"}\n");
  Client second(daemon.path());
  ASSERT_TRUE(second.connected());
  second.write("{\"id\":3}\n");
  EXPECT_EQ(second.read_lines(1), "{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{\"conn\":1}}\n");

  const auto received = daemon.received();
  ASSERT_EQ(received.size(), 4u);
  const int connections[] = {0, 0, 0, 1};
  for (std::size_t i = 0; i < received.size(); ++i) {
    EXPECT_EQ(received[i].connection, connections[i]) << i;
  }
  EXPECT_EQ(received[2].line, "not json");
  const auto parsed = daemon.parsed_requests();
  ASSERT_EQ(parsed.size(), 4u);
  EXPECT_EQ(parsed[1]["method"], "b");
  EXPECT_TRUE(parsed[2].is_discarded());
}

// A test keeps a connection to push events on later, and may end it; pushes to a connection
// that is gone fail quietly.
TEST(ScriptedDaemonHandler, PushesAndClosesKeptConnections) {
  TempDir dir;
  std::mutex mutex;
  ScriptedDaemon::Connection* session = nullptr;
  ScriptedDaemon daemon(dir / "d.sock",
                        [&](ScriptedDaemon::Connection& connection, const json& request) {
                          {
                            std::lock_guard lock(mutex);
                            session = &connection;
                          }
                          connection.reply(request, true);
                        });
  {
    Client client(daemon.path());
    ASSERT_TRUE(client.connected());
    client.write("{\"id\":0,\"method\":\"host.hello\"}\n");
    EXPECT_EQ(client.read_lines(1), "{\"id\":0,\"jsonrpc\":\"2.0\",\"result\":true}\n");
    std::lock_guard lock(mutex);
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(session->event({{"type", "theme"}}));
    EXPECT_EQ(client.read_lines(1),
              "{\"jsonrpc\":\"2.0\",\"method\":\"event\",\"params\":{\"type\":\"theme\"}}\n");
    daemon.close_connection(session->index());
    EXPECT_TRUE(client.ends_within(5s));
    EXPECT_TRUE(session->closed());
    EXPECT_EQ(session->fd(), -1);
    EXPECT_FALSE(session->event({{"type", "late"}}));
  }
}

TEST(ScriptedDaemonHandler, AThrowingScriptEndsOnlyItsConnection) {
  TempDir dir;
  ScriptedDaemon daemon(dir / "d.sock",
                        [](ScriptedDaemon::Connection& connection, const json& request) {
                          // Throws on a request that is not an object.
                          connection.reply(request, request.value("method", ""));
                        });
  Client bad(daemon.path());
  ASSERT_TRUE(bad.connected());
  bad.write("[1]\n");
  EXPECT_TRUE(bad.ends_within(5s));
  Client good(daemon.path());
  ASSERT_TRUE(good.connected());
  good.write("{\"id\":1,\"method\":\"m\"}\n");
  EXPECT_EQ(good.read_lines(1), "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":\"m\"}\n");
}

// Dropping the daemon ends a reply stuck on a client that does not read.
TEST(ScriptedDaemonHandler, DroppingEndsAStuckReply) {
  TempDir dir;
  std::optional<ScriptedDaemon> daemon;
  daemon.emplace(dir / "d.sock", [](ScriptedDaemon::Connection& connection, const json&) {
    connection.write(std::string(8 << 20, 'x'));
  });
  Client client(daemon->path());
  ASSERT_TRUE(client.connected());
  client.write("{\"id\":1}\n");
  // The reply has begun; the rest waits on the client, which reads no more.
  EXPECT_FALSE(client.read_chunk().empty());
  daemon.reset();
}

TEST(ScriptedDaemonHandler, WaitsForRequests) {
  TempDir dir;
  ScriptedDaemon daemon(dir / "d.sock", [](ScriptedDaemon::Connection&, const json&) {});
  const auto two = [](const std::vector<ScriptedDaemon::Received>& r) { return r.size() >= 2; };
  EXPECT_FALSE(daemon.wait_for(two, 100ms));
  Client client(daemon.path());
  ASSERT_TRUE(client.connected());
  client.write("{\"id\":1}\n{\"id\":2}\n");
  EXPECT_TRUE(daemon.wait_for(two, 10s));
}

TEST(ScriptedDaemonHandler, RefusesAPathInUse) {
  TempDir dir;
  ScriptedDaemon daemon(dir / "d.sock", [](ScriptedDaemon::Connection&, const json&) {});
  EXPECT_THROW(ScriptedDaemon(dir / "d.sock", [](ScriptedDaemon::Connection&, const json&) {}),
               std::runtime_error);
  EXPECT_THROW(
      ScriptedDaemon(dir / std::string(200, 'x'), [](ScriptedDaemon::Connection&, const json&) {}),
      std::runtime_error);
}

using Exchange = ScriptedDaemon::Exchange;

/// The script's record once it holds `count` connections (or after a minute).
std::vector<std::string> raw_requests_of(const ScriptedDaemon& daemon, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline && daemon.raw_requests().size() < count) {
    std::this_thread::sleep_for(10ms);
  }
  return daemon.raw_requests();
}

TEST(ScriptedDaemonScript, ServesConnectionsInTurnAndKeepsTheirBytes) {
  TempDir dir;
  ScriptedDaemon daemon(dir / "d.sock", std::vector<Exchange>{
                                            {Exchange::Mode::kReply, "one\ntwo"},
                                            {Exchange::Mode::kHold, "{\"jsonrpc\":"},
                                        });
  {
    Client first(daemon.path());
    ASSERT_TRUE(first.connected());
    first.write("{\"id\":1}\n");
    EXPECT_EQ(first.read_lines(2), "one\ntwo") << "the reply as given, then the end";
  }
  Client held(daemon.path());
  ASSERT_TRUE(held.connected());
  held.write("{\"id\":2}\n");
  EXPECT_EQ(held.read_chunk(), "{\"jsonrpc\":");
  EXPECT_FALSE(held.ends_within(300ms)) << "a held connection stays open after its reply";
  {
    // Past the script: read until the client closes, kept without a line end, not answered.
    Client late(daemon.path());
    ASSERT_TRUE(late.connected());
    late.write("{\"id\":3}");
  }
  EXPECT_EQ(raw_requests_of(daemon, 3),
            (std::vector<std::string>{"{\"id\":1}\n", "{\"id\":2}\n", "{\"id\":3}"}));
  EXPECT_EQ(daemon.requests(), (std::vector<std::string>{"{\"id\":1}", "{\"id\":2}"}));
}

TEST(ScriptedDaemonScript, AVanishingDaemonFailsTheClientsWrites) {
  TempDir dir;
  ScriptedDaemon daemon(dir / "d.sock", std::vector<Exchange>{{Exchange::Mode::kVanish, ""}});
  Client client(daemon.path());
  ASSERT_TRUE(client.connected());
  // Far more than the socket buffers, so the write must wait on a daemon that reads no more.
  const std::string request(8 << 20, 'w');
  EXPECT_FALSE(ScriptedDaemon::write_all(client.fd(), request));
  EXPECT_EQ(errno, EPIPE);
  const auto raw = raw_requests_of(daemon, 1);
  ASSERT_EQ(raw.size(), 1u);
  EXPECT_FALSE(raw[0].empty());
  EXPECT_LE(raw[0].size(), 64u);
  EXPECT_EQ(request.compare(0, raw[0].size(), raw[0]), 0) << "the start of the request";
}

TEST(ScriptedDaemonScript, DroppingEndsAHeldConnection) {
  TempDir dir;
  std::optional<ScriptedDaemon> daemon;
  daemon.emplace(dir / "d.sock", std::vector<Exchange>{{Exchange::Mode::kHold, ""}});
  Client client(daemon->path());
  ASSERT_TRUE(client.connected());
  client.write("{\"id\":1}\n");
  EXPECT_FALSE(client.ends_within(200ms)) << "no answer and no end while the daemon lives";
  daemon.reset();
  EXPECT_TRUE(client.ends_within(5s));
}

}  // namespace
}  // namespace wendro::testing
