/*
 * Exercises the daemon link over real sockets. OneShotDaemon stands in for wendrod by pointing
 * WENDRO_SOCKET at its own socket, so the connecting functions run unchanged; the last two tests
 * skip the connecting and give one end of a socket pair to the reader or the writer. The variable
 * belongs to the whole process, so two of these fakes cannot be alive at the same time.
 */
#include "host/app/daemon_link.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "testing/test_env.hpp"

namespace wendro::host::app {
namespace {

using nlohmann::json;

/// A one-connection daemon on a real Unix socket: it reads one request line, hands it to the
/// script, and writes back whatever the script returns; then closes.
class OneShotDaemon {
 public:
  using Script = std::function<std::string(const std::string& request)>;
  // Binding and listening finish before the thread starts, so a client may connect as soon as the
  // constructor returns; it waits in the backlog until accept takes it. path_ is built from dir_,
  // which therefore has to be declared first.
  explicit OneShotDaemon(Script script) : path_(dir_ / "d.sock") {
    listener_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_.get(), 4), 0);
    ::setenv("WENDRO_SOCKET", path_.c_str(), 1);
    thread_ = std::thread([this, script = std::move(script)] {
      base::UniqueFd conn(::accept(listener_.get(), nullptr, nullptr));
      if (!conn) return;
      std::string line;
      char c;
      while (::read(conn.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
      request_ = line;
      std::string out = script(line);
      [[maybe_unused]] auto n = ::send(conn.get(), out.data(), out.size(), MSG_NOSIGNAL);
      if (hold_open_) {
        while (::read(conn.get(), &c, 1) == 1) {
        }
      }
    });
  }
  // On Linux the shutdown wakes an accept that is still waiting, so the join ends even if no
  // client came. Destroying a thread that was not joined would terminate the process.
  ~OneShotDaemon() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::unsetenv("WENDRO_SOCKET");
  }
  // Joins first, because the thread writes request_. Call it after the client function has run:
  // without a connection the join would not return.
  const std::string& request() {
    if (thread_.joinable()) thread_.join();
    return request_;
  }
  bool hold_open_ = false;

 private:
  testing::TempDir dir_;
  std::string path_;
  base::UniqueFd listener_;
  std::string request_;
  std::thread thread_;
};

std::string constant(std::string text) { return text; }

TEST(FrameCall, Outcomes) {
  struct Case {
    const char* name;
    std::string reply;
    std::string error;  ///< empty: success
    json result;
  };
  // A reply with neither result nor error counts as success with a null result. In the skipping
  // case three lines are passed over before the one with id 1 yields 7. The empty reply makes the
  // daemon close without sending anything.
  const Case cases[] = {
      {"result", "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"job\":4}}\n", "", json{{"job", 4}}},
      {"no result", "{\"jsonrpc\":\"2.0\",\"id\":1}\n", "", json()},
      {"error", "{\"jsonrpc\":\"2.0\",\"id\":1,\"error\":{\"code\":-32007,\"message\":\"busy\"}}\n",
       "busy (code -32007)", json()},
      {"skips unreadable lines and other ids",
       "garbage\n{\"jsonrpc\":\"2.0\",\"method\":\"event\",\"params\":{}}\n"
       "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":0}\n{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":7}\n",
       "", json(7)},
      {"closed", "", "wendrod closed the connection", json()},
      {"not utf-8", "\xFF\xFE\n", "stream did not contain valid UTF-8", json()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new daemon for each case, as it serves a single connection.
    OneShotDaemon daemon([&](const std::string&) { return constant(c.reply); });
    auto result = frame_call("apps.history", json{{"token", "t"}});
    // Pins the exact request text; the fake has already dropped the newline.
    EXPECT_EQ(daemon.request(),
              R"({"jsonrpc":"2.0","id":1,"method":"apps.history","params":{"token":"t"}})");
    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << result.error().to_string();
      EXPECT_EQ(*result, c.result);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().to_string(), c.error);
    }
  }
}

// The directory exists but holds no socket, so the connect itself fails. Only the outermost
// context is compared, which keeps the system's own error text out of the test.
TEST(FrameCall, NoDaemon) {
  testing::TempDir dir;
  ::setenv("WENDRO_SOCKET", (dir / "none.sock").c_str(), 1);
  auto result = frame_call("apps.launch", json{{"id", "settings"}});
  ::unsetenv("WENDRO_SOCKET");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "connecting to wendrod");
}

TEST(Hello, Outcomes) {
  struct Case {
    const char* name;
    std::string reply;
    std::string error;
  };
  // Column 8 in the unreadable case is the closing brace of the eight-character reply, where the
  // missing field is noticed. In the last case bytes did arrive, but without a newline they do not
  // count as a reply.
  const Case cases[] = {
      {"refused",
       "{\"jsonrpc\":\"2.0\",\"id\":0,\"error\":{\"code\":-32003,\"message\":\"unknown host "
       "token\"}}\n",
       "wendrod refused this host: unknown host token (code -32003)"},
      {"unreadable", "{\"id\":0}\n", "bad hello reply: missing field `jsonrpc` at line 1 column 8"},
      {"closed early", "{\"jsonrpc\":\"2.0\"", "wendrod closed the connection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OneShotDaemon daemon([&](const std::string&) { return c.reply; });
    auto hello = connect_with_hello("tok");
    EXPECT_EQ(daemon.request(),
              R"({"jsonrpc":"2.0","id":0,"method":"host.hello","params":{"token":"tok"}})");
    ASSERT_FALSE(hello.ok());
    EXPECT_EQ(hello.error().to_string(), c.error);
  }
}

// The hello reply and an event arrive in one write: the event must reach the reader thread.
TEST(HostLink, BytesAfterTheHelloReplyReachTheReader) {
  // One send carries the hello reply and three more lines. Had the hello read past its newline,
  // those lines would be missing from the count below.
  OneShotDaemon daemon([](const std::string&) {
    return std::string(
        "{\"jsonrpc\":\"2.0\",\"id\":0,\"result\":{\"app_id\":\"a\",\"builtin\":false}}\n"
        "{\"jsonrpc\":\"2.0\",\"method\":\"event\",\"params\":{\"type\":\"theme\"}}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":6,\"result\":\"six\"}\n"
        "{\"jsonrpc\":\"2.0\",\"id\":5,\"result\":\"five\"}\n");
  });
  auto link = connect_host_link("tok");
  ASSERT_TRUE(link.ok()) << link.error().to_string();
  EXPECT_EQ(link->hello, (json{{"app_id", "a"}, {"builtin", false}}));
  std::vector<LinkMessage> got;
  bool ended = false;
  // The reader may deliver in several portions, so they are collected until the end is flagged,
  // which happens because the daemon closes after sending. Each wait is limited to 5 seconds.
  while (!ended) {
    pollfd pfd{link->channel->wake_fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 5000), 1);
    for (auto& m : link->channel->drain(ended)) got.push_back(std::move(m));
  }
  ASSERT_EQ(got.size(), 3u);
  ASSERT_TRUE(std::holds_alternative<LinkEvent>(got[0]));
  EXPECT_EQ(std::get<LinkEvent>(got[0]).event["type"], "theme");
  // Id 6 comes before id 5: messages keep their order of arrival.
  EXPECT_EQ(std::get<LinkReply>(got[1]).response.id, 6);
  EXPECT_EQ(std::get<LinkReply>(got[2]).response.id, 5);
}

TEST(HostLink, ReaderSortsLines) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  base::UniqueFd ours(fds[0]);
  auto channel = LinkChannel::create();
  std::thread reader(host_link_reader, base::UniqueFd(fds[1]), channel);
  // Three of the six lines get through. Plain text, the object without "jsonrpc" and the one with
  // "result" twice are dropped; the carriage return does no harm, an event without params carries
  // null, and a text id is kept as it is.
  std::string lines =
      "not json\n"
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":1}\r\n"
      "{\"id\":2,\"result\":1}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":1,\"result\":2}\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"event\"}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":\"x\",\"error\":{\"code\":-1,\"message\":\"m\"}}\n";
  ASSERT_EQ(::write(ours.get(), lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  // Closing our end gives the reader its end of stream; without this the join would wait for ever.
  // After the join one drain holds everything.
  ours.reset();
  reader.join();
  bool ended = false;
  auto got = channel->drain(ended);
  EXPECT_TRUE(ended);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(std::get<LinkReply>(got[0]).response.id, 1);
  EXPECT_TRUE(std::get<LinkEvent>(got[1]).event.is_null());
  EXPECT_EQ(std::get<LinkReply>(got[2]).response.id, "x");
}

// With the peer closed the send raises EPIPE. Without MSG_NOSIGNAL, SIGPIPE would by default end
// the test process before the expectation ran.
TEST(HostLink, WriteToAClosedDaemonFailsWithoutKillingUs) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  ::close(fds[1]);
  LinkWriter writer{base::UniqueFd(fds[0])};
  auto sent = send_link_call(writer, 1, "storage.get", json{{"key", "a"}});
  EXPECT_FALSE(sent.ok());
}

}  // namespace
}  // namespace wendro::host::app
