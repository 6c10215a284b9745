// "sandbox": the process becomes the wrapper the daemon names, followed by the user's command.

#include "ctl/sandbox_exec.hpp"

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

// Covers the leading run of "--" at lengths zero, one and two, and lists that have nothing else in
// them.
TEST(SkipSeparatorTest, DropsOnlyLeadingSeparators) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    std::vector<std::string> command;
  };
  // In the last case the first "--" goes, but the one after "sh" stays, because by then the
  // command has begun.
  const std::vector<Case> cases = {
      {"none", {}, {}},
      {"separator only", {"--"}, {}},
      {"without separator", {"ls", "-l"}, {"ls", "-l"}},
      {"one separator", {"--", "ls"}, {"ls"}},
      {"two separators", {"--", "--", "ls"}, {"ls"}},
      {"later separator stays", {"--", "sh", "--", "x"}, {"sh", "--", "x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(skip_separator(c.words), c.command);
  }
}

// A harmless wrapper: a shell that prints the words it was given and exits with 5.
constexpr char kWrapperReply[] =
    R"({"jsonrpc":"2.0","id":1,"result":["sh","-c","printf '%s|' \"$@\"; exit 5","wrapper"]})"
    "\n";

// After "sh -c script", the reply's last word "wrapper" becomes $0, so "$@" holds just the user's
// words. printf repeats its format for each, printing "ls|-l|" for "ls -l". Exit status 5 can only
// come from that shell, which shows that the process was really replaced.
TEST(SandboxTest, ReplacesItselfWithTheWrapperAndTheCommand) {
  struct Case {
    std::vector<std::string> args;
    std::string printed;
  };
  // The first two cases must print the same, as the separator is optional. In the third both
  // leading "--" are dropped and the one between "a" and "b" is passed on.
  const std::vector<Case> cases = {
      {{"sandbox", "calc", "--", "ls", "-l"}, "ls|-l|"},
      {{"sandbox", "calc", "ls", "-l"}, "ls|-l|"},
      {{"sandbox", "calc", "--", "--", "a", "--", "b"}, "a|--|b|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    wendro::testing::TempDir dir;
    // A new folder and daemon for each case keep the recorded requests to that one run.
    ScriptedDaemon daemon(dir / "d.sock", {{Exchange::Mode::kReply, kWrapperReply}});
    const auto got = run_wendroctl(on_socket(daemon.path(), c.args));
    // The command's own exit status, and nothing of wendroctl's on either stream.
    EXPECT_EQ(got.status.describe(), "exit status 5");
    EXPECT_EQ(got.out, c.printed);
    EXPECT_EQ(got.err, "");
    // The daemon is sent the app id alone; the user's command stays with the client. The
    // comparison is byte for byte, line end included.
    EXPECT_EQ(daemon.raw_requests(),
              std::vector<std::string>{
                  R"({"jsonrpc":"2.0","id":1,"method":"apps.sandbox","params":{"id":"calc"}})"
                  "\n"});
  }
}

// Three kinds of failure end in exit status 1: the exec itself fails, the result is not a list of
// strings, or the list is empty. The first prints the system's error with no context above it, and
// the others are reported as an unexpected result with a cause.
TEST(SandboxTest, BadWrappersAreReported) {
  struct Case {
    const char* name;
    std::string result;
    std::string err;
  };
  // The missing program is given with a slash, so PATH is not searched and the failure is ENOENT,
  // error 2. The empty list passes the type check and is caught only by exec_in_sandbox, before it
  // would use the first word.
  const std::vector<Case> cases = {
      {"program missing", R"(["/nonexistent/bwrap","--"])",
       "Error: No such file or directory (os error 2)\n"},
      {"object", R"({"argv":["sh"]})",
       "Error: unexpected apps.sandbox result\n\nCaused by:\n    invalid type: map, expected a "
       "sequence\n"},
      {"not all strings", R"(["sh",1])",
       "Error: unexpected apps.sandbox result\n\nCaused by:\n    invalid type: integer `1`, "
       "expected a string\n"},
      {"null", "null",
       "Error: unexpected apps.sandbox result\n\nCaused by:\n    invalid type: null, expected a "
       "sequence\n"},
      {"empty list", "[]",
       "Error: unexpected apps.sandbox result\n\nCaused by:\n    the daemon gave an empty "
       "sandbox command\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wendro::testing::TempDir dir;
    ScriptedDaemon daemon(
        dir / "d.sock",
        {{Exchange::Mode::kReply, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":" + c.result + "}\n"}});
    // "true" would exit with 0 if it were run, so status 1 cannot come from the user's command.
    const auto got = run_wendroctl(on_socket(daemon.path(), {"sandbox", "calc", "--", "true"}));
    EXPECT_EQ(got.status.describe(), "exit status 1");
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, c.err);
  }
}

}  // namespace
}  // namespace wendro::ctl
