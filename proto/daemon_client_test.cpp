/*
 * Tests the daemon client against a scripted daemon that plays prepared replies on a temporary
 * socket, and its socket helpers against plain socket pairs. The call tests cover the request
 * text, the reading of replies, time-outs and the wording of errors, since callers tell a missing
 * daemon by its message. Request ids are compared relative to a first one, because the counter is
 * shared by the whole process.
 */
#include "proto/daemon_client.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/scripted_daemon.hpp"
#include "testing/test_env.hpp"

namespace wendro::proto {
namespace {

using nlohmann::json;

using wendro::testing::ScriptedDaemon;
using Exchange = ScriptedDaemon::Exchange;

/// A script that answers connections in turn, one reply each (written whole, then the
/// connection is closed).
std::vector<Exchange> replies(const std::vector<std::string>& each) {
  std::vector<Exchange> script;
  for (const std::string& reply : each) script.push_back({Exchange::Mode::kReply, reply});
  return script;
}

// Points the client at a socket path of its own through WENDRO_SOCKET. dir_ has to be declared
// before socket_, whose initialiser uses it. No daemon is started here, so a test that starts none
// sees a missing socket.
class DaemonCallTest : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("WENDRO_SOCKET", socket_.c_str(), 1); }
  void TearDown() override { ::unsetenv("WENDRO_SOCKET"); }

  wendro::testing::TempDir dir_;
  std::string socket_ = dir_ / "d.sock";
};

// Each row gives one raw reply line and what the call must make of it: a result, or an error with
// its context in front.
TEST_F(DaemonCallTest, ReadsRepliesByTheClientRules) {
  struct Case {
    const char* name;
    std::string reply;
    bool ok;
    json result;        // when ok
    std::string error;  // when not: the whole chain
  };
  // The error text has three forms. One that ends in "column " is compared as a prefix, an empty
  // one means that only the outer message and the depth of the chain are checked, and any other
  // must match in full.
  const std::vector<Case> cases = {
      {"result",
       R"({"jsonrpc":"2.0","id":1,"result":{"b":1,"a":[]}})"
       "\n",
       true, json{{"a", json::array()}, {"b", 1}}, ""},
      {"other id is accepted",
       R"({"jsonrpc":"2.0","id":7,"result":"x"})"
       "\n",
       true, "x", ""},
      {"string id is accepted",
       R"({"jsonrpc":"2.0","id":"q","result":true})"
       "\n",
       true, true, ""},
      {"neither result nor error gives null",
       R"({"jsonrpc":"2.0","id":1})"
       "\n",
       true, nullptr, ""},
      {"error null counts as absent",
       R"({"jsonrpc":"2.0","id":1,"error":null,"result":5})"
       "\n",
       true, 5, ""},
      {"error null alone gives null",
       R"({"jsonrpc":"2.0","id":1,"error":null})"
       "\n",
       true, nullptr, ""},
      {"unknown members are ignored",
       R"({"x":{"deep":[1,2]},"jsonrpc":"1.0","id":null})"
       "\n",
       true, nullptr, ""},
      {"white space after the object", "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":1}  \t\r\n", true,
       1, ""},
      {"last line without line end", R"({"jsonrpc":"2.0","id":1,"result":2})", true, 2, ""},
      {"error",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"no such method"}})"
       "\n",
       false, nullptr, "apps.list failed: no such method (code -32601)"},
      {"error with data",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"m","data":{}}})"
       "\n",
       false, nullptr, "apps.list failed: m (code -1)"},
      {"error wins over result",
       R"({"jsonrpc":"2.0","id":1,"result":1,"error":{"code":-32003,"message":"no"}})"
       "\n",
       false, nullptr, "apps.list failed: no (code -32003)"},
      {"missing jsonrpc",
       R"({"id":1,"result":1})"
       "\n",
       false, nullptr, "bad response from wendrod: missing field `jsonrpc` at line 1 column "},
      {"missing id",
       R"({"jsonrpc":"2.0","result":1})"
       "\n",
       false, nullptr, "bad response from wendrod: missing field `id` at line 1 column "},
      {"duplicate member",
       R"({"jsonrpc":"2.0","id":1,"result":1,"result":2})"
       "\n",
       false, nullptr, "bad response from wendrod: duplicate field `result` at line 1 column "},
      {"trailing text",
       R"({"jsonrpc":"2.0","id":1,"result":1} x)"
       "\n",
       false, nullptr, "bad response from wendrod: trailing characters at line 1 column "},
      {"error without message",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":1}})"
       "\n",
       false, nullptr, "bad response from wendrod: missing field `message` at line 1 column "},
      {"not json", "hello\n", false, nullptr, ""},
      {"empty line", "\n", false, nullptr, ""},
      {"closed without a line", "", false, nullptr, "wendrod closed the connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new daemon takes over the same socket path for each row and is destroyed at the end of the
    // pass, so no reply is left over for the next row.
    ScriptedDaemon daemon(socket_, replies({c.reply}));
    auto got = daemon_call("apps.list", nullptr);
    // The streamed text shows what came back instead: the result as JSON, or the error chain.
    ASSERT_EQ(got.ok(), c.ok) << (got ? got->dump() : got.error().to_string());
    if (c.ok) {
      EXPECT_EQ(*got, c.result);
    } else if (!c.error.empty()) {
      const std::string text = got.error().to_string();
      if (c.error.ends_with("column ")) {
        // The parser's column number is its own business.
        EXPECT_EQ(text.rfind(c.error, 0), 0u) << text;
        // Something has to follow the prefix, so a message without its column number fails.
        EXPECT_GT(text.size(), c.error.size()) << text;
      } else {
        EXPECT_EQ(text, c.error);
      }
    } else {
      EXPECT_EQ(got.error().message(), "bad response from wendrod");
      // Two entries: the context and the parser's own message beneath it.
      EXPECT_EQ(got.error().chain().size(), 2u);
    }
  }
}

// Compares whole request lines byte by byte, so the order of members, the spacing and the final
// newline are pinned too.
TEST_F(DaemonCallTest, WritesTheRequestLineWithIdsCountingUp) {
  // One reply for each of the three calls, as every call opens a new connection.
  ScriptedDaemon daemon(
      socket_, replies({"{\"jsonrpc\":\"2.0\",\"id\":1}\n", "{\"jsonrpc\":\"2.0\",\"id\":2}\n",
                        "{\"jsonrpc\":\"2.0\",\"id\":3}\n"}));
  ASSERT_TRUE(daemon_call("apps.list", nullptr));
  // A null inside the parameters is sent as null, unlike null parameters as a whole, which are
  // left out. nlohmann::json keeps object keys sorted, so "body" is expected before "title"
  // although it is given second.
  ASSERT_TRUE(daemon_call("notify", json{{"title", "t"}, {"body", nullptr}}));
  ASSERT_TRUE(daemon_call("apps.mutate", json{{"kind", "change"}, {"id", "ü"}, {"text", ""}}));
  const auto requests = daemon.raw_requests();
  ASSERT_EQ(requests.size(), 3u);
  // Other tests of this binary may have called before; the first call of a process carrying
  // id 1 is checked with the program that uses the client.
  const std::uint64_t first = json::parse(requests[0]).at("id").get<std::uint64_t>();
  // The id expected n calls after the first: if that one carried 5, id(2) is "7".
  const auto id = [first](std::uint64_t n) { return std::to_string(first + n); };
  EXPECT_EQ(requests[0], R"({"jsonrpc":"2.0","id":)" + id(0) +
                             R"(,"method":"apps.list"})"
                             "\n");
  EXPECT_EQ(requests[1], R"({"jsonrpc":"2.0","id":)" + id(1) +
                             R"(,"method":"notify","params":{"body":null,"title":"t"}})"
                             "\n");
  EXPECT_EQ(requests[2], "{\"jsonrpc\":\"2.0\",\"id\":" + id(2) +
                             ",\"method\":\"apps.mutate\",\"params\":"
                             "{\"id\":\"\xc3\xbc\",\"kind\":\"change\",\"text\":\"\"}}\n");
}

// The reply is a little over 50,000 bytes and one read takes at most 8192, so the reader needs at
// least seven reads (six give 49,152) and has to join them without loss.
TEST_F(DaemonCallTest, ReadsALineLongerThanTheBuffer) {
  const std::string big(50'000, 'z');
  ScriptedDaemon daemon(socket_,
                        replies({R"({"jsonrpc":"2.0","id":1,"result":")" + big + "\"}\n"}));
  auto got = daemon_call("ping", nullptr);
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(*got, big);
}

// No daemon is started, so the socket file does not exist and the call ends with ENOENT, number 2
// on Linux.
TEST_F(DaemonCallTest, NamesTheSocketWhenNoDaemonListens) {
  auto got = daemon_call("ping", nullptr);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().to_string(),
            "wendrod is not running (" + socket_ + "): No such file or directory (os error 2)");
  EXPECT_TRUE(is_daemon_not_running(got.error()));
  // A daemon that answered, even with an error, is there.
  EXPECT_FALSE(is_daemon_not_running(base::Error("wendrod closed the connection")));
  // Only the outermost message decides, and here that is "ping failed".
  EXPECT_FALSE(is_daemon_not_running(base::Error("inner").context("ping failed")));
}

TEST_F(DaemonCallTest, SilentDaemonEndsWithTheTimeOutError) {
  // The reply starts but never ends, so the reader waits for the rest until the limit.
  ScriptedDaemon daemon(socket_, std::vector<Exchange>{{Exchange::Mode::kHold, R"({"jsonrpc":)"}});
  // Shortens the receive limit alone; the send limit keeps its default.
  CallTimeouts quick;
  quick.receive = std::chrono::milliseconds(200);
  auto got = daemon_call("ping", nullptr, quick);
  ASSERT_FALSE(got);
  // Compared in full, so the read error has to arrive without added context.
  EXPECT_EQ(got.error().to_string(), os_error_text(EAGAIN));
}

// The replies are used in order: a proper list, an object, and a list with a number in it.
TEST_F(DaemonCallTest, ConvertsTheResultToTheAskedShape) {
  ScriptedDaemon daemon(socket_, replies({R"({"jsonrpc":"2.0","id":1,"result":["bwrap","--die"]})"
                                          "\n",
                                          R"({"jsonrpc":"2.0","id":1,"result":{"a":1}})"
                                          "\n",
                                          R"({"jsonrpc":"2.0","id":1,"result":["a",2]})"
                                          "\n"}));
  auto list = daemon_call_as<std::vector<std::string>>("apps.sandbox", nullptr);
  ASSERT_TRUE(list) << list.error().to_string();
  EXPECT_EQ(*list, (std::vector<std::string>{"bwrap", "--die"}));

  auto object = daemon_call_as<std::vector<std::string>>("apps.sandbox", nullptr);
  ASSERT_FALSE(object);
  EXPECT_EQ(object.error().message(), "unexpected apps.sandbox result");
  // The outer message names the method; the entry below it is the record reader's reason.
  ASSERT_EQ(object.error().chain().size(), 2u);

  // One element of the wrong type refuses the whole list; the valid "a" before it is not returned
  // alone.
  auto mixed = daemon_call_as<std::vector<std::string>>("apps.sandbox", nullptr);
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().message(), "unexpected apps.sandbox result");
}

TEST(SendAllTest, VanishedPeerGivesAnErrorNotSigpipe) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // Owns the near end only. The far end is closed by hand next, so the peer is already gone when
  // the write starts.
  base::UniqueFd ours(pair[0]);
  ::close(pair[1]);
  // With SIGPIPE at its default action a plain write here would end the test binary.
  auto sent = send_all(ours.get(), "{\"jsonrpc\":\"2.0\"}\n");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().to_string(), os_error_text(EPIPE));
}

// Covers an empty line between others and a last piece without a newline.
TEST(LineReaderTest, SplitsLinesAndKeepsTheLastUnfinishedOne) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  base::UniqueFd reading(pair[0]);
  {
    // The inner scope closes the writing end. Without that the reader would wait for more after
    // "rest" instead of seeing the end of the stream.
    base::UniqueFd writing(pair[1]);
    ASSERT_TRUE(send_all(writing.get(), "one\n\ntwo\nrest"));
  }
  LineReader reader(reading.get());
  std::vector<std::string> lines;
  for (;;) {
    auto line = reader.next_line();
    ASSERT_TRUE(line);
    // Two layers are told apart here: the outer result says whether reading worked, the inner
    // optional whether there was a line. An empty line comes back as "\n", so it does not end the
    // loop.
    if (!*line) break;
    lines.push_back(**line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"one\n", "\n", "two\n", "rest"}));
}

TEST(RequestIdTest, IncreasesByOneAcrossThreads) {
  const std::uint64_t first = next_request_id();
  // One list per thread, so the threads need no lock. The outer vector keeps its size while they
  // run, which keeps the captured references valid.
  std::vector<std::vector<std::uint64_t>> taken(4);
  std::vector<std::thread> threads;
  for (auto& ids : taken) {
    threads.emplace_back([&ids] {
      for (int i = 0; i < 1000; ++i) ids.push_back(next_request_id());
    });
  }
  // All threads have to be finished before their lists are read.
  for (auto& thread : threads) thread.join();
  std::set<std::uint64_t> all;
  for (const auto& ids : taken) all.insert(ids.begin(), ids.end());
  // A set drops duplicates, so 4 × 1000 distinct ids mean that none was given twice. With the
  // smallest at first + 1 and the largest at first + 4000, there is no gap either.
  EXPECT_EQ(all.size(), 4000u);
  EXPECT_EQ(*all.begin(), first + 1);
  EXPECT_EQ(*all.rbegin(), first + 4000);
}

// The message ends in parentheses of its own; the code is still appended after it, with its minus
// sign.
TEST(RpcErrorTextTest, MessageThenCode) {
  RpcError error;
  error.code = -32003;
  error.message = "only the shell can create apps (this needs a real user action)";
  EXPECT_EQ(rpc_error_text(error),
            "only the shell can create apps (this needs a real user action) (code -32003)");
}

}  // namespace
}  // namespace wendro::proto
