// Command lines run as real wendroctl processes against a scripted daemon on a real socket.

#include "ctl/command_table.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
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

constexpr char kOkReply[] = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":true}\n";

// The usage text as users see it, spelled out here rather than taken from the program.
constexpr char kUsageText[] =
    "usage: wendroctl ping|apps|status|usage|jobs|launch ID|run REQUEST|cancel JOB|watch\n"
    "       wendroctl mutate ID KIND [TEXT]|accept JOB|reject JOB|history ID|rollback ID COMMIT";

class CommandTest : public ::testing::Test {
 protected:
  wendro::testing::TempDir dir_;
  std::string socket_ = dir_ / "wendrod.sock";
};

std::string request(const std::string& method, const std::string& params = {}) {
  std::string line = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"" + method + "\"";
  if (!params.empty()) line += ",\"params\":" + params;
  return line + "}\n";
}

TEST(UsageTextTest, IsTheQuotedText) {
  EXPECT_EQ(kUsage, kUsageText);
  EXPECT_EQ(kUsage.size(), 174u);
}

TEST_F(CommandTest, EachCommandSendsItsMethodAndParams) {
  const std::string deb = dir_ / "pkg_1.0.deb";
  const std::string link = dir_ / "latest.deb";
  ASSERT_EQ(::close(::creat(deb.c_str(), 0644)), 0);
  ASSERT_EQ(::symlink("pkg_1.0.deb", link.c_str()), 0);
  char* canonical_deb = ::realpath(deb.c_str(), nullptr);
  ASSERT_NE(canonical_deb, nullptr);
  const std::string canonical = canonical_deb;
  ::free(canonical_deb);

  struct Case {
    std::vector<std::string> args;
    std::string sent;
    std::string input = {};
    std::optional<std::string> cwd = {};
  };
  const std::vector<Case> cases = {
      {{"ping"}, request("ping")},
      {{"ping", "extra", "words"}, request("ping")},
      {{"apps"}, request("apps.list")},
      {{"jobs"}, request("jobs.list")},
      {{"status"}, request("backend.status")},
      {{"usage"}, request("usage.get")},
      {{"users"}, request("users.open")},
      {{"updates"}, request("packages.updates")},
      {{"sync-stock"}, request("apps.sync_stock")},
      {{"claude-setup"}, request("settings.claude_setup")},
      {{"launch", "calc", "ignored"}, request("apps.launch", R"({"id":"calc"})")},
      {{"run"}, request("apps.generate", R"({"request":""})")},
      {{"run", "make", "a", "timer"}, request("apps.generate", R"({"request":"make a timer"})")},
      {{"run", "a \"quoted\"", "\xc3\xa9t\xc3\xa9"},
       request("apps.generate", "{\"request\":\"a \\\"quoted\\\" \xc3\xa9t\xc3\xa9\"}")},
      {{"mutate", "calc", "change"},
       request("apps.mutate", R"({"id":"calc","kind":"change","text":""})")},
      {{"mutate", "calc", "improve", "make", "it", "blue"},
       request("apps.mutate", R"({"id":"calc","kind":"improve","text":"make it blue"})")},
      {{"accept", "+7"}, request("mutation.accept", R"({"id":7})")},
      {{"reject", "18446744073709551615"},
       request("mutation.reject", R"({"id":18446744073709551615})")},
      {{"cancel", "0"}, request("jobs.cancel", R"({"id":0})")},
      {{"history", "calc"}, request("apps.history", R"({"id":"calc"})")},
      {{"rollback", "calc", "abc123"},
       request("apps.rollback", R"({"commit":"abc123","id":"calc"})")},
      {{"reset", "calc"}, request("apps.reset", R"({"id":"calc"})")},
      {{"allow", "3"}, request("permissions.decide", R"({"allow":true,"id":3})")},
      {{"deny", "004"}, request("permissions.decide", R"({"allow":false,"id":4})")},
      {{"notify", "Hello"}, request("notify", R"({"body":null,"title":"Hello"})")},
      {{"notify", "Hello", "there", "x"}, request("notify", R"({"body":"there","title":"Hello"})")},
      {{"session", "lock"}, request("session.command", R"({"arg":null,"cmd":"lock"})")},
      {{"session", "volume", "up"}, request("session.command", R"({"arg":"up","cmd":"volume"})")},
      {{"open-url"}, request("browser.open", R"({"url":null})")},
      {{"open-url", "http://example.com/"},
       request("browser.open", R"({"url":"http://example.com/"})")},
      // The sign-in hand-off: the address alone, whatever follows it.
      {{"https://claude.ai/oauth?code=1", "ping"},
       request("browser.open", R"({"url":"https://claude.ai/oauth?code=1"})")},
      {{"https://"}, request("browser.open", R"({"url":"https://"})")},
      {{"install-deb", deb}, request("packages.install_deb", "{\"path\":\"" + canonical + "\"}")},
      {{"install-deb", link}, request("packages.install_deb", "{\"path\":\"" + canonical + "\"}")},
      // A relative path is resolved against the folder the command runs in.
      {{"install-deb", "latest.deb"},
       request("packages.install_deb", "{\"path\":\"" + canonical + "\"}"),
       "",
       dir_.path()},
      {{"claude-code", "XYZ#1"}, request("settings.claude_code", R"({"code":"XYZ#1"})")},
      {{"api-key", "clear"}, request("backend.api_key", R"({"key":null})")},
      {{"api-key", "set"},
       request("backend.api_key", R"({"key":"sk-ant-1"})"),
       "  sk-ant-1 \t\r\nnot this line\n"},
      {{"api-key", "set"}, request("backend.api_key", R"({"key":""})"), ""},
      {{"api-key", "set"}, request("backend.api_key", R"({"key":""})"), "\n"},
      // Unicode white space (an ideographic space, an em space) is trimmed too.
      {{"api-key", "set"},
       request("backend.api_key", R"({"key":"k"})"),
       "\xe3\x80\x80k\xe2\x80\x83\n"},
      {{"api-key", "set"}, request("backend.api_key", R"({"key":"no line end"})"), "no line end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : ""));
    ScriptedDaemon daemon(socket_, {{Exchange::Mode::kReply, kOkReply}});
    CtlRun run = on_socket(socket_, c.args, c.input);
    run.cwd = c.cwd;
    const auto got = run_wendroctl(run);
    EXPECT_EQ(got.status.describe(), "exit status 0") << got.err;
    EXPECT_EQ(got.out, "true\n");
    const auto sent = daemon.raw_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], c.sent);
    if (c.args.front() == "api-key" && c.args[1] == "set") {
      // The prompt goes to standard error, so the printed result stays clean.
      EXPECT_EQ(got.err, "Paste the API key and press Enter:\n");
    } else {
      EXPECT_EQ(got.err, "");
    }
  }
}

TEST_F(CommandTest, ArgumentFaultsStopBeforeAnyConnection) {
  struct Case {
    std::vector<std::string> args;
    std::string report;
    std::string input = {};
  };
  const std::string usage = std::string("Error: ") + kUsageText + "\n";
  const std::vector<Case> cases = {
      {{}, usage},
      {{"help"}, usage},
      {{"Ping"}, usage},
      {{"pin"}, usage},
      {{"pingg"}, usage},
      {{""}, usage},
      {{"http://example.com/"}, usage},
      {{"https:/"}, usage},
      {{"launch"}, "Error: launch: missing argument\n"},
      {{"mutate"}, "Error: mutate: missing argument\n"},
      {{"mutate", "calc"}, "Error: mutate: missing argument\n"},
      {{"rollback", "calc"}, "Error: rollback: missing argument\n"},
      {{"history"}, "Error: history: missing argument\n"},
      {{"reset"}, "Error: reset: missing argument\n"},
      {{"notify"}, "Error: notify: missing argument\n"},
      {{"session"}, "Error: session: missing argument\n"},
      {{"claude-code"}, "Error: claude-code: missing argument\n"},
      {{"install-deb"}, "Error: install-deb: missing argument\n"},
      {{"api-key"}, "Error: api-key: missing argument\n"},
      {{"sandbox"}, "Error: sandbox: missing argument\n"},
      {{"accept"}, "Error: accept: missing argument\n"},
      {{"allow"}, "Error: allow: missing argument\n"},
      {{"accept", "-1"}, "Error: invalid digit found in string\n"},
      {{"cancel", "x"}, "Error: invalid digit found in string\n"},
      {{"reject", "7 "}, "Error: invalid digit found in string\n"},
      {{"deny", "+"}, "Error: invalid digit found in string\n"},
      {{"allow", "++1"}, "Error: invalid digit found in string\n"},
      {{"cancel", ""}, "Error: cannot parse integer from empty string\n"},
      {{"accept", "18446744073709551616"}, "Error: number too large to fit in target type\n"},
      {{"accept", "99999999999999999999x"}, "Error: number too large to fit in target type\n"},
      {{"api-key", "show"}, "Error: api-key: expected set or clear, not show\n"},
      {{"api-key", "SET"}, "Error: api-key: expected set or clear, not SET\n"},
      // Params carry text: a word that is not UTF-8 is refused, not sent altered.
      {{"launch", "calc\xff"}, "Error: launch: an argument is not valid UTF-8\n"},
      {{"run", "ok", "\xc3"}, "Error: run: an argument is not valid UTF-8\n"},
      {{"api-key", "set"},
       "Paste the API key and press Enter:\nError: the API key is not valid UTF-8\n",
       "sk-\xff\n"},
      {{"install-deb", "/nonexistent/pkg.deb"},
       "Error: no file /nonexistent/pkg.deb\n\nCaused by:\n    No such file or directory (os "
       "error 2)\n"},
      {{"sandbox", "calc"}, "Error: usage: wendroctl sandbox <id> -- <cmd\xe2\x80\xa6>\n"},
      {{"sandbox", "calc", "--"}, "Error: usage: wendroctl sandbox <id> -- <cmd\xe2\x80\xa6>\n"},
      {{"sandbox", "calc", "--", "--"},
       "Error: usage: wendroctl sandbox <id> -- <cmd\xe2\x80\xa6>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
    ScriptedDaemon daemon(socket_, std::vector<Exchange>{});
    const auto got = run_wendroctl(on_socket(socket_, c.args, c.input));
    EXPECT_EQ(got.status.describe(), "exit status 1");
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, c.report);
    EXPECT_TRUE(daemon.raw_requests().empty());
  }
}

}  // namespace
}  // namespace wendro::ctl
