// "watch": the event stream, printed one compact event per line.

#include "ctl/watch_events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctl/ctl_process.hpp"
#include "testing/scripted_daemon.hpp"
#include "testing/test_env.hpp"

namespace wendro::ctl {
namespace {

using testing::on_socket;
using Exchange = wendro::testing::ScriptedDaemon::Exchange;
using testing::run_wendroctl;
using wendro::testing::ScriptedDaemon;

// The extra word shows that "watch" accepts further arguments without complaint.
base::Captured watch(const ScriptedDaemon& daemon) {
  return run_wendroctl(on_socket(daemon.path(), {"watch", "ignored"}));
}

// The daemon closes after its scripted bytes, and that end of the stream counts as success.
// Messages other than events are passed over without ending the watch.
TEST(WatchTest, PrintsEventsUntilTheDaemonCloses) {
  wendro::testing::TempDir dir;
  // Four of these eight lines are events. The subscription's reply, the "notify" message, the list
  // and the bare string "event" are skipped. An event without "jsonrpc" still counts, and one
  // without "params" prints null. The last line has no line end, so it also checks that text left
  // over at the close is handled as a line.
  const std::string stream =
      R"({"jsonrpc":"2.0","id":1,"result":{"subscribed":true}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"event","params":{"type":"usage","tokens":3,"cost":{"b":1,"a":0.5}}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"notify","params":{"type":"x"}})"
      "\n"
      "[1,2]\n"
      "\"event\"\n"
      R"({"method":"event","params":{"type":"model.ready","ready":false}})"
      "\n"
      R"({"jsonrpc":"2.0","method":"event"})"
      "\n"
      R"({"jsonrpc":"2.0","method":"event","params":{"type":"job","id":1}})";
  ScriptedDaemon daemon(dir / "d.sock", {{Exchange::Mode::kReply, stream}});
  const auto got = watch(daemon);
  EXPECT_EQ(got.status.describe(), "exit status 0") << got.err;
  // Keys come out sorted at each level, whatever order the daemon used: "cost" moves ahead of
  // "type", and "a" ahead of "b" inside it.
  EXPECT_EQ(got.out, R"({"cost":{"a":0.5,"b":1},"tokens":3,"type":"usage"})"
                     "\n"
                     R"({"ready":false,"type":"model.ready"})"
                     "\n"
                     "null\n"
                     R"({"id":1,"type":"job"})"
                     "\n");
  EXPECT_EQ(got.err, "");
  // The request has no "params" member at all, rather than a null one.
  EXPECT_EQ(daemon.raw_requests(),
            std::vector<std::string>{R"({"jsonrpc":"2.0","id":1,"method":"events.subscribe"})"
                                     "\n"});
}

// Broken JSON is fatal, unlike valid JSON that is merely not an event. The good event after it
// must not be printed.
TEST(WatchTest, ALineThatIsNotJsonEndsTheStream) {
  wendro::testing::TempDir dir;
  ScriptedDaemon daemon(
      dir / "d.sock",
      {{Exchange::Mode::kReply, R"({"jsonrpc":"2.0","method":"event","params":{"type":"updates"}})"
                                "\n"
                                "{\"broken\n"
                                R"({"jsonrpc":"2.0","method":"event","params":{"type":"never"}})"
                                "\n"}});
  const auto got = watch(daemon);
  EXPECT_EQ(got.status.describe(), "exit status 1");
  // The event before the fault was written as it came, so the later failure does not take it back.
  // The rfind below, limited to position 0, tests that the error text starts with "Error: ".
  EXPECT_EQ(got.out, R"({"type":"updates"})"
                     "\n");
  // The parser's own message, with nothing added above it.
  EXPECT_EQ(got.err.rfind("Error: ", 0), 0u) << got.err;
  EXPECT_EQ(got.err.find("Caused by"), std::string::npos) << got.err;
  EXPECT_NE(got.err.find("line 1"), std::string::npos) << got.err;
}

// A plain call puts the socket path in brackets after "not running"; the watch reports the same
// ENOENT cause without it. No daemon is started here, so the path has no socket file.
TEST(WatchTest, NoDaemonLeavesThePathOut) {
  wendro::testing::TempDir dir;
  const auto got = run_wendroctl(on_socket(dir / "d.sock", {"watch"}));
  EXPECT_EQ(got.status.describe(), "exit status 1");
  EXPECT_EQ(got.err,
            "Error: wendrod is not running\n\nCaused by:\n    No such file or directory (os error "
            "2)\n");
}

}  // namespace
}  // namespace wendro::ctl
