// How a run prints the daemon's reply, or the failure of the call, and where it finds the daemon.

#include "ctl/ctl_main.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ctl/ctl_process.hpp"
#include "testing/scripted_daemon.hpp"
#include "testing/test_env.hpp"

namespace wendro::ctl {
namespace {

using testing::CtlRun;
using testing::on_socket;
using Exchange = wendro::testing::ScriptedDaemon::Exchange;
using testing::run_wendroctl;
using wendro::testing::ScriptedDaemon;

// The parser's column numbers are its own business; "*" in an expected report stands for one.
::testing::Matcher<std::string> matches_report(const std::string& expected) {
  // Only the first "*" is special. The length check keeps the head and tail from overlapping: for
  // "a*b" the text needs more than 2 characters, so at least one must stand where the star is.
  // Without it "ab" would match.
  const auto star = expected.find('*');
  if (star == std::string::npos) return ::testing::Eq(expected);
  return ::testing::AllOf(::testing::StartsWith(expected.substr(0, star)),
                          ::testing::EndsWith(expected.substr(star + 1)),
                          ::testing::SizeIs(::testing::Gt(expected.size() - 1)));
}

// Each test gets a fresh fixture, so the socket path starts without a file behind it. A test that
// wants a daemon creates one on socket_ before it calls run().
class ReplyTest : public ::testing::Test {
 protected:
  // The socket reaches the client through WENDRO_SOCKET, which on_socket sets, and standard input
  // is empty.
  base::Captured run(std::vector<std::string> args) {
    return run_wendroctl(on_socket(socket_, std::move(args)));
  }

  // Must stay above socket_: members are initialized in declaration order, and the socket path is
  // built from this folder.
  wendro::testing::TempDir dir_;
  std::string socket_ = dir_ / "wendrod.sock";
};

// The client has to parse and print again, not copy the daemon's bytes: the replies are compact
// with unsorted keys, the expected text is indented and sorted.
TEST_F(ReplyTest, PrintsTheResultAsPrettyJsonWithSortedKeys) {
  struct Case {
    const char* name;
    std::string result;
    std::string printed;
  };
  // Byte order puts "B" (0x42) before "a" (0x61), then "z" (0x7a), then the two-byte "é" (0xc3
  // 0xa9). 18446744073709551615 is the largest unsigned 64-bit value, so a detour through a signed
  // integer or a double would change the printed digits.
  const std::vector<Case> cases = {
      {"nested, keys in byte order",
       "{\"z\":1,\"\xc3\xa9\":\"\xc3\xa9t\xc3\xa9\",\"a\":{\"y\":[],\"b\":{}},\"B\":[1,\"x\",null,"
       "true,1.5,-3]}",
       "{\n"
       "  \"B\": [\n"
       "    1,\n"
       "    \"x\",\n"
       "    null,\n"
       "    true,\n"
       "    1.5,\n"
       "    -3\n"
       "  ],\n"
       "  \"a\": {\n"
       "    \"b\": {},\n"
       "    \"y\": []\n"
       "  },\n"
       "  \"z\": 1,\n"
       "  \"\xc3\xa9\": \"\xc3\xa9t\xc3\xa9\"\n"
       "}\n"},
      {"empty object", "{}", "{}\n"},
      {"empty list", "[]", "[]\n"},
      {"null", "null", "null\n"},
      {"string with escapes", R"("a\"b\\c\n\u0001")", "\"a\\\"b\\\\c\\n\\u0001\"\n"},
      {"big unsigned", "18446744073709551615", "18446744073709551615\n"},
      {"list of objects", R"([{"b":2,"a":1}])", "[\n  {\n    \"a\": 1,\n    \"b\": 2\n  }\n]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one iteration only, so it is destroyed before the next case puts a new daemon on
    // the same path.
    ScriptedDaemon daemon(
        socket_,
        {{Exchange::Mode::kReply, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":" + c.result + "}\n"}});
    const auto got = run({"usage"});
    // The client's error text is added to the failure message, since the status alone would not
    // tell why a run failed.
    EXPECT_EQ(got.status.describe(), "exit status 0") << got.err;
    EXPECT_EQ(got.out, c.printed);
    EXPECT_EQ(got.err, "");
  }
}

// Covers how the reply envelope is judged. A non-null "error" wins over "result", a null "error"
// counts as absent, a missing result prints as null, and an id other than the request's is
// accepted. Envelope faults are reported as a bad response with the parser's cause below, while an
// error sent by the daemon is reported under the method's name.
TEST_F(ReplyTest, ReplyFaultsAreReportedWithTheirCauses) {
  struct Case {
    const char* name;
    std::string reply;
    int exit;
    std::string out;
    std::string err;
  };
  // A raw string takes "\n" as two characters, so the line end of each reply is an ordinary
  // literal joined on after it. The last case has no bytes at all: the daemon closes without
  // answering, which has its own message and no cause.
  const std::vector<Case> cases = {
      {"daemon's error",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"no such method"}})"
       "\n",
       1, "", "Error: ping failed\n\nCaused by:\n    no such method (code -32601)\n"},
      {"error beats result",
       R"({"jsonrpc":"2.0","id":1,"result":{},"error":{"code":-32003,"message":"nope","data":[1]}})"
       "\n",
       1, "", "Error: ping failed\n\nCaused by:\n    nope (code -32003)\n"},
      {"error null is absent",
       R"({"jsonrpc":"2.0","id":1,"error":null,"result":"pong"})"
       "\n",
       0, "\"pong\"\n", ""},
      {"error null and no result",
       R"({"jsonrpc":"2.0","id":1,"error":null})"
       "\n",
       0, "null\n", ""},
      {"neither result nor error",
       R"({"jsonrpc":"2.0","id":1})"
       "\n",
       0, "null\n", ""},
      {"another id",
       R"({"jsonrpc":"2.0","id":7,"result":"pong"})"
       "\n",
       0, "\"pong\"\n", ""},
      {"duplicated member",
       R"({"jsonrpc":"2.0","id":1,"result":1,"result":2})"
       "\n",
       1, "",
       "Error: bad response from wendrod\n\nCaused by:\n    duplicate field `result` at line 1 "
       "column *\n"},
      {"duplicated id",
       R"({"jsonrpc":"2.0","id":1,"id":2,"result":1})"
       "\n",
       1, "",
       "Error: bad response from wendrod\n\nCaused by:\n    duplicate field `id` at line 1 "
       "column *\n"},
      {"trailing text",
       R"({"jsonrpc":"2.0","id":1,"result":1}{})"
       "\n",
       1, "",
       "Error: bad response from wendrod\n\nCaused by:\n    trailing characters at line 1 column "
       "*\n"},
      {"trailing white space", "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":1} \t \n", 0, "1\n", ""},
      {"no jsonrpc",
       R"({"id":1,"result":1})"
       "\n",
       1, "",
       "Error: bad response from wendrod\n\nCaused by:\n    missing field `jsonrpc` at line 1 "
       "column *\n"},
      {"no id",
       R"({"jsonrpc":"2.0","result":1})"
       "\n",
       1, "",
       "Error: bad response from wendrod\n\nCaused by:\n    missing field `id` at line 1 column "
       "*\n"},
      {"closed connection", "", 1, "", "Error: wendrod closed the connection\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDaemon daemon(socket_, {{Exchange::Mode::kReply, c.reply}});
    const auto got = run({"ping"});
    EXPECT_EQ(got.status.describe(), "exit status " + std::to_string(c.exit));
    EXPECT_EQ(got.out, c.out);
    // Successful cases expect an empty string, which has no star and is therefore compared
    // exactly.
    EXPECT_THAT(got.err, matches_report(c.err));
  }
}

// No daemon is started, so the socket file does not exist and connecting fails with ENOENT, error
// 2 on Linux. The path in the message shows the user which socket was tried.
TEST_F(ReplyTest, NoDaemonNamesTheSocketTried) {
  const auto got = run({"ping"});
  EXPECT_EQ(got.status.describe(), "exit status 1");
  EXPECT_EQ(got.err, "Error: wendrod is not running (" + socket_ +
                         ")\n\nCaused by:\n    No such file or directory (os error 2)\n");
}

// The daemon accepts the call but sends nothing, so the client has to give up by itself. Its
// expired receive limit surfaces as EAGAIN, error 11 on Linux. This makes the test as slow as that
// limit.
TEST_F(ReplyTest, SilentDaemonFailsAfterTheReceiveTimeOut) {
  ScriptedDaemon daemon(socket_, {{Exchange::Mode::kHold, ""}});
  const auto got = run({"ping"});
  // Tells the client's own time-out from the 30 seconds run_wendroctl allows: had the latter ended
  // the run, the client would have hung.
  EXPECT_FALSE(got.timed_out);
  EXPECT_EQ(got.status.describe(), "exit status 1");
  EXPECT_EQ(got.err, "Error: Resource temporarily unavailable (os error 11)\n");
}

TEST_F(ReplyTest, DaemonThatStopsReadingEndsTheWriteWithAnError) {
  // A request far larger than the socket buffer, so the client is still writing when the
  // daemon stops reading: the write must fail and be reported, not kill the client.
  ScriptedDaemon daemon(socket_, {{Exchange::Mode::kVanish, ""}});
  // 16 words of 100,000 bytes make a request of more than 1.6 MB. They are separate words because
  // Linux refuses a single argument of 128 KiB or more.
  std::vector<std::string> args = {"run"};
  for (int i = 0; i < 16; ++i) args.push_back(std::string(100'000, 'w'));
  const auto got = run(args);
  // An ordinary exit, not death by SIGPIPE, is the point here: the failed write must come back as
  // EPIPE for the client to report it.
  EXPECT_EQ(got.status.describe(), "exit status 1");
  EXPECT_EQ(got.err, "Error: Broken pipe (os error 32)\n");
}

// Each case leaves WENDRO_SOCKET empty or absent, so the client must work out the path itself. The
// daemon listens at wendro/wendrod.sock below the temporary folder, and a printed "pong" proves
// that the client arrived there.
TEST(SocketPathTest, FollowsTheRuntimeFolderRule) {
  struct Case {
    const char* name;
    std::vector<std::string> env;  // {dir} stands for the temporary folder
    // Needed because an absent variable and an empty one are different cases, and because the
    // machine running the tests may have these names set.
    std::vector<std::string> unset;
  };
  const std::vector<Case> cases = {
      {"empty WENDRO_SOCKET uses the runtime folder",
       {"WENDRO_SOCKET=", "XDG_RUNTIME_DIR={dir}"},
       {}},
      {"trailing slash of the runtime folder", {"XDG_RUNTIME_DIR={dir}/"}, {"WENDRO_SOCKET"}},
      {"no runtime folder: the temporary folder",
       {"TMPDIR={dir}"},
       {"WENDRO_SOCKET", "XDG_RUNTIME_DIR"}},
      {"empty runtime folder: the temporary folder",
       {"TMPDIR={dir}", "XDG_RUNTIME_DIR="},
       {"WENDRO_SOCKET"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wendro::testing::TempDir dir;
    // Comes before the daemon, as a Unix socket can only be bound in a folder that exists.
    ASSERT_EQ(::mkdir((dir / "wendro").c_str(), 0700), 0);
    ScriptedDaemon daemon(dir / "wendro/wendrod.sock",
                          {{Exchange::Mode::kReply, R"({"jsonrpc":"2.0","id":1,"result":"pong"})"
                                                    "\n"}});
    // Filled in by hand because on_socket would set WENDRO_SOCKET and bypass the rule under test.
    CtlRun run;
    run.args = {"ping"};
    // Taken by value, since the placeholder is replaced in the copy while the case stays constant.
    for (std::string entry : c.env) {
      const auto at = entry.find("{dir}");
      // 5 is the length of "{dir}". In "XDG_RUNTIME_DIR={dir}/" it is found at 16 and replaced,
      // and the trailing slash stays.
      if (at != std::string::npos) entry.replace(at, 5, dir.path());
      run.env.push_back(entry);
    }
    run.unset = c.unset;
    const auto got = run_wendroctl(run);
    EXPECT_EQ(got.status.describe(), "exit status 0") << got.err;
    EXPECT_EQ(got.out, "\"pong\"\n");
  }
}

}  // namespace
}  // namespace wendro::ctl
