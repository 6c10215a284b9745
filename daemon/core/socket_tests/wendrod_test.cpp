// wendrod over its real socket: start-up and shut-down, the request reader, caller classes and
// access rules, subscriptions, settings saved across a restart, and the periodic checks.

#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/file_io.hpp"
#include "daemon/core/socket_tests/daemon_fixture.hpp"
#include "proto/project_version.hpp"

namespace wendro::daemon::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read_text(const std::string& path) {
  auto text = base::read_file(path);
  return text ? *text : std::string();
}

json parse(const std::string& line) { return json::parse(line, nullptr, false); }

std::string request(const std::string& method, const json& params = nullptr,
                    const json& id = 1) {
  json r = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  if (!params.is_null()) r["params"] = params;
  return r.dump();
}

// "ok" for a result, else "{code} {message}".
std::string outcome(const json& reply) {
  if (reply.is_discarded() || reply.is_null()) return "no reply";
  if (reply.contains("result")) return "ok";
  return std::to_string(reply["error"]["code"].get<long long>()) + " " +
         reply["error"]["message"].get<std::string>();
}

class WendrodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon.start();
    ASSERT_TRUE(daemon.running()) << daemon.log();
  }
  Daemon daemon;
};

TEST_F(WendrodTest, StartUpLogsInOrderAndPingAnswersEveryCaller) {
  std::string log = daemon.log();
  std::vector<std::string> expected = {
      "wendrod: apps path: " + daemon.root() + "/apps\n",
      "wendrod: host binary: " + daemon.host_path() + "\n",
      "wendrod: prompts: ",
      "wendrod: backend: fake (fake)\n",
      "wendrod: listening on " + daemon.socket() + "\n",
  };
  size_t at = 0;
  for (const auto& line : expected) {
    size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << log;
    at = found + line.size();
  }
  EXPECT_EQ(fs::status(daemon.socket()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(fs::path(daemon.socket()).parent_path()).permissions() & fs::perms::all,
            fs::perms::owner_all);

  for (As who : {As::kShell, As::kFrame, As::kOther}) {
    json reply = daemon.call(who, "ping");
    SCOPED_TRACE(reply.dump());
    EXPECT_EQ(reply["result"],
              (json{{"pong", true}, {"version", proto::kProjectVersion}, {"protocol", 1}, {"pid", daemon.pid()}}));
  }
}

TEST_F(WendrodTest, RequestLinesAndIds) {
  struct Case {
    const char* name;
    std::string line;
    std::string reply;  // the exact reply line; empty: no reply at all
  };
  std::vector<Case> cases = {
      {"string id", R"({"jsonrpc":"2.0","id":"abc","method":"events.subscribe_no"})",
       R"({"jsonrpc":"2.0","id":"abc","error":{"code":-32601,"message":"no method events.subscribe_no"}})"},
      {"integer id", R"({"jsonrpc":"2.0","id":7,"method":"jobs.list"})",
       R"({"jsonrpc":"2.0","id":7,"result":[]})"},
      {"fraction id", R"({"jsonrpc":"2.0","id":1.0,"method":"jobs.list"})",
       R"({"jsonrpc":"2.0","id":1.0,"result":[]})"},
      {"exponent id", R"({"jsonrpc":"2.0","id":1e3,"method":"jobs.list"})",
       R"({"jsonrpc":"2.0","id":1000.0,"result":[]})"},
      {"object id keys sorted", R"({"jsonrpc":"2.0","id":{"b":1,"a":2},"method":"jobs.list"})",
       R"({"jsonrpc":"2.0","id":{"a":2,"b":1},"result":[]})"},
      {"no id", R"({"jsonrpc":"2.0","method":"ping"})", ""},
      {"null id", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", ""},
      {"blank line", " \t ", ""},
      {"crlf", "{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"jobs.list\"}\r",
       R"({"jsonrpc":"2.0","id":2,"result":[]})"},
      {"old version", R"({"jsonrpc":"1.0","id":3,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"jsonrpc must be \"2.0\""}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lines = daemon.send(As::kOther, {c.line});
    if (c.reply.empty()) {
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines.front(), c.reply);
    }
  }
  EXPECT_TRUE(daemon.wait_for_log("wendrod: ping failed: jsonrpc must be \"2.0\"\n"));

  // Lines that are not one request: -32700 with the id null.
  for (std::string bad : {std::string("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}{}"),
                          std::string("not json"), std::string("[1,2]"),
                          std::string("{\"jsonrpc\":\"2.0\",\"id\":1}")}) {
    SCOPED_TRACE(bad);
    auto lines = daemon.send(As::kOther, {bad});
    ASSERT_EQ(lines.size(), 1u);
    json reply = parse(lines.front());
    EXPECT_TRUE(reply["id"].is_null());
    EXPECT_EQ(reply["error"]["code"], -32700);
    EXPECT_TRUE(reply["error"]["message"].get<std::string>().starts_with("parse error: "));
  }
}

// A client's text in a log line stays inside that line: a method name with a line feed can't
// forge a line of the daemon's own.
TEST_F(WendrodTest, ControlCharactersInAMethodNameStayInItsLogLine) {
  auto lines = daemon.send(
      As::kOther, {R"({"jsonrpc":"2.0","id":1,"method":"x\nwendrod: API key saved\r\u001b[2K"})"});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(parse(lines.front())["error"]["code"], -32601);
  const std::string logged =
      "wendrod: x\\nwendrod: API key saved\\r\\x1b[2K failed: no method "
      "x\\nwendrod: API key saved\\r\\x1b[2K\n";
  ASSERT_TRUE(daemon.wait_for_log(logged)) << daemon.log();
  std::string log = daemon.log();
  EXPECT_EQ(log.find("\nwendrod: API key saved"), std::string::npos) << log;
  EXPECT_EQ(log.find('\r'), std::string::npos) << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
}

TEST_F(WendrodTest, ManyRequestsOnOneConnectionAnswerInOrder) {
  std::vector<std::string> requests;
  for (int i = 0; i < 200; ++i) requests.push_back(request("ping", nullptr, i));
  auto lines = daemon.send(As::kOther, requests);
  ASSERT_EQ(lines.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(parse(lines[i])["id"], i);
}

TEST_F(WendrodTest, HugeLineIsReadWhole) {
  std::string pad(10 * 1024 * 1024, 'x');
  RawClient client(daemon.socket());
  ASSERT_TRUE(client.connected());
  std::thread writer([&] {
    client.write(R"({"jsonrpc":"2.0","id":9,"method":"ping","params":{"pad":")" + pad +
                 "\"}}\n");
  });
  auto line = client.read_line(std::chrono::seconds(30));
  writer.join();
  ASSERT_TRUE(line);
  EXPECT_EQ(parse(*line)["result"]["pong"], true);
}

TEST_F(WendrodTest, InvalidUtf8EndsTheConnectionAndDisconnectMidLineIsHarmless) {
  {
    RawClient client(daemon.socket());
    client.write("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"pi\xff\xfeng\"}\n");
    EXPECT_TRUE(client.closed_by_peer());
  }
  EXPECT_TRUE(daemon.wait_for_log("wendrod: connection error: "));
  {
    RawClient client(daemon.socket());
    client.write(R"({"jsonrpc":"2.0","id":1,"meth)");
  }
  EXPECT_EQ(outcome(daemon.call(As::kOther, "ping")), "ok");
}

TEST_F(WendrodTest, AccessRulesByCallerClass) {
  const std::string shell_only =
      "-32003 only the shell can create apps (this needs a real user action)";
  const std::string frame_only =
      "-32003 only the OS frame can change apps (this needs a real user action)";
  const std::string need_hello = "-32007 app methods need host.hello first";
  const std::string setup_refused = "-32007 only the Settings app can set up Claude Code";
  // "allowed": the caller passes the access rule; what the handler then answers is its own.
  // "skip": the call would start something real (a window), so it is not made.
  struct Case {
    std::string method;
    json params;
    std::string shell, frame, other;
  };
  std::vector<Case> cases = {
      {"ping", nullptr, "ok", "ok", "ok"},
      {"jobs.list", nullptr, "ok", "ok", "ok"},
      {"usage.get", nullptr, "ok", "ok", "ok"},
      {"backend.status", nullptr, "ok", "ok", "ok"},
      {"events.subscribe", nullptr, "ok", "ok", "ok"},
      {"session.command", {{"cmd", "lock"}}, "ok", shell_only, shell_only},
      {"users.open", nullptr, "skip", shell_only, shell_only},
      {"packages.updates", nullptr, "skip", shell_only, shell_only},
      {"packages.install_deb", {{"path", "/nonexistent.deb"}}, "skip", shell_only, shell_only},
      {"browser.open", {{"url", "https://example.com/"}}, "skip", shell_only, shell_only},
      {"apps.sandbox", {{"id", "nope"}}, "allowed", shell_only, shell_only},
      {"apps.sync_stock", nullptr, "allowed", shell_only, shell_only},
      {"backend.api_key", {{"key", nullptr}}, "skip", shell_only, shell_only},
      {"apps.generate", {{"request", "   "}}, "allowed", shell_only, shell_only},
      {"jobs.cancel", {{"id", 3}}, "allowed", shell_only, shell_only},
      {"permissions.decide", {{"id", 5}, {"allow", true}}, "allowed", shell_only, shell_only},
      {"apps.mutate", {{"id", "nope"}, {"kind", "improve"}, {"text", "x"}}, "allowed",
       "-32602 a window token is required", frame_only},
      {"apps.mutate", {{"kind", "sideways"}, {"text", "x"}}, "bad params", "bad params",
       frame_only},
      {"mutation.accept", {{"id", 1}}, "allowed", "-32007 unknown window", frame_only},
      {"mutation.reject", {{"id", 1}, {"token", "0123"}}, "allowed", "-32007 unknown window",
       frame_only},
      {"apps.reset", {{"id", "nope"}}, "allowed", "allowed", frame_only},
      {"apps.history", {{"id", "nope"}}, "allowed", "allowed", frame_only},
      {"apps.rollback", {{"id", "nope"}, {"commit", "abc"}}, "allowed", "allowed", frame_only},
      {"storage.get", {{"key", "a"}}, need_hello, need_hello, need_hello},
      {"files.list", nullptr, need_hello, need_hello, need_hello},
      {"theme.get", nullptr, need_hello, need_hello, need_hello},
      {"settings.get", nullptr, "ok", need_hello, need_hello},
      {"notify", {{"title", "hi"}}, "ok", need_hello, need_hello},
      {"settings.claude_setup", nullptr, "skip", setup_refused, setup_refused},
      {"net.fetch", {{"url", "https://example.com/"}}, "-32007 net.fetch is for apps",
       "-32007 net.fetch is for apps", "-32007 net.fetch is for apps"},
      {"host.hello", {{"token", "nope"}}, "-32007 unknown host token",
       "-32007 unknown host token", "-32007 unknown host token"},
      {"no.such", nullptr, "-32601 no method no.such", "-32601 no method no.such",
       "-32601 no method no.such"},
  };
  for (const auto& c : cases) {
    const std::string* expected[] = {&c.shell, &c.frame, &c.other};
    As who[] = {As::kShell, As::kFrame, As::kOther};
    for (int i = 0; i < 3; ++i) {
      if (*expected[i] == "skip") continue;
      SCOPED_TRACE(c.method + " " + c.params.dump() + " as caller " + std::to_string(i));
      std::string got = outcome(daemon.call(who[i], c.method, c.params));
      if (*expected[i] == "bad params") {
        EXPECT_TRUE(got.starts_with("-32602 invalid params: ")) << got;
      } else if (*expected[i] == "allowed") {
        EXPECT_NE(got, "no reply");
        EXPECT_FALSE(got.starts_with("-32003 ")) << got;
        EXPECT_NE(got, need_hello);
      } else {
        EXPECT_EQ(got, *expected[i]);
      }
    }
  }
}

// Inside a sandbox of its own the shell's program is any other process, while the window host
// stays a frame: a window's calls are bound to its own window's token, not to where it runs.
TEST_F(WendrodTest, InASandboxOnlyTheFrameKeepsItsClass) {
  const std::string shell_only =
      "-32003 only the shell can create apps (this needs a real user action)";
  struct Case {
    As who;
    std::string method;
    json params;
    std::string outside, inside;
  };
  const std::vector<Case> cases = {
      {As::kShell, "session.command", {{"cmd", "lock"}}, "ok", shell_only},
      {As::kShell, "apps.generate", {{"request", "   "}}, "not refused", shell_only},
      {As::kFrame, "apps.mutate", {{"id", "nope"}, {"kind", "improve"}, {"text", "x"}},
       "-32602 a window token is required", "-32602 a window token is required"},
      {As::kFrame, "session.command", {{"cmd", "lock"}}, shell_only, shell_only},
      {As::kOther, "ping", nullptr, "ok", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " as caller " + std::to_string(static_cast<int>(c.who)));
    std::string outside = outcome(daemon.call(c.who, c.method, c.params));
    if (c.outside == "not refused") {
      EXPECT_FALSE(outside.starts_with("-32003 ")) << outside;
    } else {
      EXPECT_EQ(outside, c.outside);
    }
    EXPECT_EQ(outcome(daemon.call_sandboxed(c.who, c.method, c.params)), c.inside);
  }
}

TEST_F(WendrodTest, SubscriptionSnapshotThenEvents) {
  RawClient sub(daemon.socket());
  sub.write(request("events.subscribe") + "\n");
  auto reply = sub.read_line();
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, R"({"jsonrpc":"2.0","id":1,"result":true})");
  auto usage = sub.read_line();
  auto ready = sub.read_line();
  ASSERT_TRUE(usage && ready);
  EXPECT_EQ(parse(*usage)["params"]["type"], "usage");
  EXPECT_EQ(parse(*usage)["params"]["usage"]["backend"], "fake");
  EXPECT_EQ(*ready, R"({"jsonrpc":"2.0","method":"event","params":{"ready":true,"type":"model.ready"}})");
  // Nothing else in the snapshot of an idle daemon; a second subscribe only gets its reply.
  sub.write(request("events.subscribe", nullptr, 2) + "\n");
  EXPECT_EQ(sub.read_line(), R"({"jsonrpc":"2.0","id":2,"result":true})");

  EXPECT_EQ(outcome(daemon.call(As::kShell, "session.command", {{"cmd", "volume"}, {"arg", "mute"}})), "ok");
  EXPECT_EQ(sub.read_line(),
            R"({"jsonrpc":"2.0","method":"event","params":{"arg":"mute","cmd":"volume","type":"session"}})");
  EXPECT_EQ(outcome(daemon.call(As::kShell, "session.command", {{"cmd", "lock"}, {"arg", 5}})), "ok");
  EXPECT_EQ(sub.read_line(),
            R"({"jsonrpc":"2.0","method":"event","params":{"cmd":"lock","type":"session"}})");

  std::string long_title;
  for (int i = 0; i < 130; ++i) long_title += "é";
  EXPECT_EQ(outcome(daemon.call(As::kShell, "notify", {{"title", long_title}, {"body", 4}})), "ok");
  auto note = sub.read_line();
  ASSERT_TRUE(note);
  json n = parse(*note)["params"];
  EXPECT_EQ(n["type"], "notification");
  EXPECT_EQ(n["notification"],
            (json{{"app_id", "system"}, {"app_name", "System"}, {"icon", "\u2699\uFE0F"},
                  {"title", long_title.substr(0, 240)}, {"body", ""}}));

  // Refused calls send nothing: the next event seen is the one after them.
  EXPECT_EQ(outcome(daemon.call(As::kShell, "notify", {{"body", "x"}})),
            "-32602 notify needs a title");
  EXPECT_EQ(outcome(daemon.call(As::kShell, "session.command", {{"cmd", "brightness"}, {"arg", "mute"}})),
            R"(-32602 brightness takes one of ["up", "down"])");
  EXPECT_EQ(outcome(daemon.call(As::kShell, "session.command", {{"cmd", "volume"}})),
            R"(-32602 volume takes one of ["up", "down", "mute"])");
  EXPECT_EQ(outcome(daemon.call(As::kShell, "session.command", {{"cmd", "reboot"}})),
            "-32602 unknown session command reboot");
  EXPECT_EQ(outcome(daemon.call(As::kShell, "session.command", {{"cmd", "power-menu"}})), "ok");
  EXPECT_EQ(parse(*sub.read_line())["params"]["cmd"], "power-menu");
}

TEST_F(WendrodTest, ASubscriberThatReadsLateLosesOldEventsButNoReply) {
  RawClient sub(daemon.socket());
  sub.write(request("events.subscribe") + "\n");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sub.read_line());
  auto notify = [&](int from, int to) {
    std::vector<std::string> requests;
    for (int i = from; i < to; ++i) {
      requests.push_back(request("notify", {{"title", "n" + std::to_string(i)}}, i));
    }
    ASSERT_EQ(daemon.send(As::kShell, requests).size(), static_cast<size_t>(to - from));
  };
  // 10,000 events while the subscriber reads nothing, and a request of its own among them:
  // more events than its socket, the writer and the queue's share hold.
  notify(0, 5000);
  sub.write(request("ping", nullptr, "mine") + "\n");
  notify(5000, 10000);
  bool replied = false;
  int events = 0, last = -1;
  while (!replied || last < 9999) {
    auto line = sub.read_line();
    ASSERT_TRUE(line) << "after event " << last;
    json message = parse(*line);
    if (message.contains("id")) {
      EXPECT_EQ(message["id"], "mine");
      EXPECT_EQ(message["result"]["pong"], true);
      replied = true;
      continue;
    }
    std::string title = message["params"]["notification"]["title"];
    int n = std::stoi(title.substr(1));
    ASSERT_GT(n, last) << "events come in order";
    last = n;
    ++events;
  }
  EXPECT_LT(events, 10000) << "the oldest waiting events gave way";
  EXPECT_TRUE(daemon.wait_for_log("wendrod: subscriber lagged by ")) << daemon.log();
}

TEST_F(WendrodTest, SettingsSetIsSavedAndSurvivesARestart) {
  RawClient sub(daemon.socket());
  sub.write(request("events.subscribe") + "\n");
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sub.read_line());

  json set = daemon.call(As::kShell, "settings.set",
                         {{"settings", {{"theme", {{"mode", "dark"}}}, {"keyboard_layout", "fr(azerty)"}}}});
  ASSERT_EQ(outcome(set), "ok") << set.dump();
  EXPECT_EQ(set["result"]["theme"], (json{{"accent", "#6d4aff"}, {"mode", "dark"}}));
  EXPECT_EQ(set["result"]["pause_above"], 0.98);
  EXPECT_EQ(parse(*sub.read_line())["params"]["type"], "theme");
  EXPECT_EQ(parse(*sub.read_line())["params"]["type"], "usage");
  EXPECT_EQ(parse(*sub.read_line())["params"]["type"], "settings.changed");

  EXPECT_EQ(read_text(daemon.data_dir() + "/settings.json"),
            "{\n  \"model\": null,\n  \"effort\": null,\n  \"pause_above\": 0.98,\n"
            "  \"theme\": {\n    \"accent\": \"#6d4aff\",\n    \"mode\": \"dark\"\n  },\n"
            "  \"lock_after_minutes\": 10,\n  \"screen_off_after_minutes\": 15,\n"
            "  \"keyboard_layout\": \"fr(azerty)\",\n  \"do_not_disturb\": false\n}");
  EXPECT_EQ(read_text(daemon.data_dir() + "/keyboard-layout"), "fr(azerty)");

  // The same theme again: no theme event, only usage and settings.changed.
  ASSERT_EQ(outcome(daemon.call(As::kShell, "settings.set",
                                {{"settings", {{"theme", {{"mode", "dark"}}}, {"do_not_disturb", true}}}})),
            "ok");
  EXPECT_EQ(parse(*sub.read_line())["params"]["type"], "usage");
  EXPECT_EQ(parse(*sub.read_line())["params"]["type"], "settings.changed");

  struct Refused {
    json settings;
    std::string message;
  };
  std::vector<Refused> refused = {
      {{{"effort", "Medium"}}, "effort must be low, medium or high"},
      {{{"model", "Claude-x-1"}}, "model must be a Claude model id like claude-haiku-5-5"},
      {{{"pause_above", 1.5}}, "pause_above must be between 0 and 1"},
      {{{"theme", {{"accent", "#12345"}}}}, "accent must be a #rrggbb colour"},
      {{{"theme", {{"mode", "dim"}}}}, "theme mode must be light, dark or system"},
      {{{"lock_after_minutes", 1441}}, "idle times must be at most a day"},
      {{{"keyboard_layout", "US"}}, "keyboard layout must be an XKB layout like us, de or fr(azerty)"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.message);
    EXPECT_EQ(outcome(daemon.call(As::kShell, "settings.set", {{"settings", r.settings}})),
              "-32602 " + r.message);
  }
  EXPECT_TRUE(outcome(daemon.call(As::kShell, "settings.set", {{"settings", 5}}))
                  .starts_with("-32602 invalid settings: invalid type: "));

  const json before = daemon.call(As::kShell, "settings.get")["result"];
  EXPECT_EQ(before.at("settings").at("do_not_disturb"), true) << before.dump();
  daemon.stop();
  daemon.start();
  EXPECT_EQ(daemon.call(As::kShell, "settings.get")["result"], before);
}

TEST_F(WendrodTest, SettingsFileStaysReadableWhenKilledMidSave) {
  std::atomic<bool> go{true};
  std::thread setter([&] {
    for (int i = 0; go && i < 400; ++i) {
      daemon.send(As::kShell,
                  {request("settings.set",
                           {{"settings", {{"lock_after_minutes", i}, {"keyboard_layout", "de"}}}})});
    }
  });
  // Kill while saves are still landing: first wait for one to have landed (a loaded machine
  // may take a while to serve the first), then a little longer.
  const std::string saved_path = daemon.data_dir() + "/settings.json";
  for (int i = 0; i < 200 && !std::filesystem::exists(saved_path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  daemon.stop(SIGKILL);
  go = false;
  setter.join();
  auto text = base::read_file(saved_path);
  ASSERT_TRUE(text);
  json saved = json::parse(*text, nullptr, false);
  ASSERT_FALSE(saved.is_discarded()) << *text;
  EXPECT_EQ(saved["keyboard_layout"], "de");
  // The layout file is written after settings.json: it may not be there yet, but never empty.
  const std::string layout_path = daemon.data_dir() + "/keyboard-layout";
  if (fs::exists(layout_path)) {
    EXPECT_EQ(read_text(layout_path), "de");
  }
}

// The layout file is replaced whole, never rewritten in place: a name linked to the old file
// keeps the old text, as a reader that has it open does.
TEST_F(WendrodTest, KeyboardLayoutIsReplacedWhole) {
  auto set_layout = [&](const std::string& layout) {
    json r = daemon.call(As::kShell, "settings.set", {{"settings", {{"keyboard_layout", layout}}}});
    ASSERT_TRUE(r.contains("result")) << r.dump();
  };
  set_layout("de");
  const std::string path = daemon.data_dir() + "/keyboard-layout";
  ASSERT_EQ(read_text(path), "de");
  fs::create_hard_link(path, daemon.root() + "/old-layout");
  set_layout("fr(azerty)");
  EXPECT_EQ(read_text(path), "fr(azerty)");
  EXPECT_EQ(read_text(daemon.root() + "/old-layout"), "de");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  for (const auto& entry : fs::directory_iterator(daemon.data_dir())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();
  }
}

TEST_F(WendrodTest, SignalsEndTheDaemonAndRemoveTheSocket) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    if (!daemon.running()) daemon.start();
    base::ExitStatus status = daemon.stop(signal);
    EXPECT_TRUE(status.success()) << status.describe();
    EXPECT_FALSE(fs::exists(daemon.socket()));
    EXPECT_TRUE(daemon.log().ends_with("wendrod: shutting down\n"));
  }
}

TEST_F(WendrodTest, SecondDaemonIsRefusedAndTheFirstKeepsServing) {
  base::Child second = daemon.spawn();
  auto status = second.wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 1);
  EXPECT_TRUE(daemon.wait_for_log("Error: another wendrod is already listening on " +
                                  daemon.socket() + "\n"));
  EXPECT_EQ(outcome(daemon.call(As::kOther, "ping")), "ok");
}

// What a crash mid-save leaves beside the daemon's files goes once the socket is claimed; a
// daemon that is refused leaves them, as the running one may be writing them.
TEST_F(WendrodTest, StaleTemporariesGoOnlyWhenTheSocketIsClaimed) {
  const std::string data = daemon.data_dir();
  const std::vector<std::string> stale = {"settings.json.tmp.Ab12Cd", "usage.json.tmp.x0y1z2",
                                          "grants.json.tmp.QQQQQQ", "keyboard-layout.tmp.a1b2c3"};
  const std::vector<std::string> kept = {"settings.json.tmp.", "settings.json.tmpAb12Cd",
                                         "notes.json.tmp.Ab12Cd", "xsettings.json.tmp.Ab12Cd"};
  fs::create_directories(data);
  for (const auto& name : stale) std::ofstream(data + "/" + name) << "{\"half\":";
  for (const auto& name : kept) std::ofstream(data + "/" + name) << "other";
  // A folder by such a name is nothing the daemon wrote.
  fs::create_directories(data + "/usage.json.tmp.folder");

  base::Child second = daemon.spawn();
  auto refused = second.wait();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, 1);
  for (const auto& name : stale) EXPECT_TRUE(fs::exists(data + "/" + name)) << name;

  daemon.stop();
  daemon.start();
  ASSERT_TRUE(daemon.running()) << daemon.log();
  EXPECT_TRUE(daemon.wait_for_log("wendrod: removed 4 stale temporary files from " + data + "\n"))
      << daemon.log();
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(data + "/" + name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(data + "/" + name)) << name;
  EXPECT_TRUE(fs::is_directory(data + "/usage.json.tmp.folder"));
}

TEST(WendrodStartTest, LeftoversAtTheSocketPathAreReplaced) {
  for (bool regular_file : {true, false}) {
    SCOPED_TRACE(regular_file ? "regular file" : "dead socket");
    Daemon daemon;
    fs::create_directories(fs::path(daemon.socket()).parent_path());
    if (regular_file) {
      std::ofstream(daemon.socket()) << "junk";
    } else {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strcpy(addr.sun_path, daemon.socket().c_str());
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      ::close(fd);  // the file stays; nothing listens on it
    }
    daemon.start();
    ASSERT_TRUE(daemon.running()) << daemon.log();
    EXPECT_EQ(outcome(daemon.call(As::kOther, "ping")), "ok");
  }
}

TEST(WendrodStartTest, FatalStartUpErrors) {
  struct Case {
    const char* name;
    std::string socket;  // relative to the daemon's root
    std::string expected;
  };
  Daemon probe;
  std::string long_name(120, 's');
  std::vector<Case> cases = {
      {"socket path too long", "run/" + long_name, "Error: binding " + probe.root() + "/run/" + long_name + "\n"},
      {"socket folder can't be made", "blocker/x/wendrod.sock",
       "Error: creating " + probe.root() + "/blocker/x\n"},
  };
  std::ofstream(probe.root() + "/blocker") << "a file where a folder should be";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    probe.add_env("WENDRO_SOCKET=" + probe.root() + "/" + c.socket);
    base::Child child = probe.spawn();
    auto status = child.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 1);
    EXPECT_NE(probe.log().find(c.expected), std::string::npos) << probe.log();
    EXPECT_NE(probe.log().find("\nCaused by:\n    "), std::string::npos);
  }
}

TEST(WendrodPeriodicTest, UpdatesCountAndModelReadinessAreBroadcast) {
  Daemon daemon;
  // A fake apt that lists as many updates as the file "count" says.
  std::string apt = daemon.path_dir() + "/apt";
  std::ofstream(apt) << "#!/bin/sh\nn=$(cat \"" << daemon.root() << "/count\")\ni=0\n"
                     << "while [ $i -lt $n ]; do echo \"pkg$i/stable 2.0 amd64 [upgradable from: 1.0]\"; "
                        "i=$((i+1)); done\n";
  fs::permissions(apt, fs::perms::owner_all);
  std::ofstream(daemon.root() + "/count") << "3";
  daemon.add_env("WENDRO_TEST_UPDATES_FIRST_MS=50");
  daemon.add_env("WENDRO_TEST_UPDATES_EVERY_MS=100");
  daemon.add_env("WENDRO_TEST_MODEL_EVERY_MS=50");
  daemon.add_env("WENDRO_BACKEND=api");
  daemon.start();
  ASSERT_TRUE(daemon.running()) << daemon.log();
  ASSERT_TRUE(daemon.wait_for_log("wendrod: 3 software update(s) waiting\n")) << daemon.log();

  RawClient sub(daemon.socket());
  sub.write(request("events.subscribe") + "\n");
  ASSERT_TRUE(sub.read_line());
  ASSERT_TRUE(sub.read_line());  // usage
  EXPECT_EQ(sub.read_line(),
            R"({"jsonrpc":"2.0","method":"event","params":{"ready":false,"type":"model.ready"}})");
  EXPECT_EQ(sub.read_line(), R"({"jsonrpc":"2.0","method":"event","params":{"count":3,"type":"updates"}})");

  std::ofstream(daemon.root() + "/count") << "0";
  EXPECT_EQ(sub.read_line(), R"({"jsonrpc":"2.0","method":"event","params":{"count":0,"type":"updates"}})");
  EXPECT_TRUE(daemon.wait_for_log("wendrod: 0 software update(s) waiting\n"));

  fs::create_directories(daemon.data_dir());
  std::ofstream(daemon.data_dir() + "/api-key") << "sk-ant-test-key-0123456789";
  EXPECT_EQ(sub.read_line(),
            R"({"jsonrpc":"2.0","method":"event","params":{"ready":true,"type":"model.ready"}})");
  EXPECT_TRUE(daemon.wait_for_log("wendrod: model ready: true\n"));
  // Unchanged facts send nothing more.
  EXPECT_FALSE(sub.read_line(std::chrono::milliseconds(400)));
}

}  // namespace
}  // namespace wendro::daemon::testing

namespace wendro::daemon::testing {
namespace {

void raise_own_open_files(rlim_t want) {
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < want) {
    lim.rlim_cur = std::min(want, lim.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

TEST(WendrodLoadTest, ThousandConnectionsOfHundredPingsEach) {
  raise_own_open_files(4096);
  Daemon daemon;
  daemon.set_open_files(4096);
  daemon.start();
  ASSERT_TRUE(daemon.running()) << daemon.log();
  constexpr int kConnections = 1000, kPings = 100;
  std::vector<std::unique_ptr<RawClient>> clients;
  std::string batch;
  for (int i = 0; i < kPings; ++i) {
    batch += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})" "\n";
  }
  for (int c = 0; c < kConnections; ++c) {
    clients.push_back(std::make_unique<RawClient>(daemon.socket()));
    ASSERT_TRUE(clients.back()->connected()) << c;
    clients.back()->write(batch);
  }
  for (int c = 0; c < kConnections; ++c) {
    for (int i = 0; i < kPings; ++i) {
      auto line = clients[c]->read_line();
      ASSERT_TRUE(line) << c << " " << i;
      json reply = json::parse(*line);
      ASSERT_EQ(reply["id"], i);
      ASSERT_EQ(reply["result"]["pong"], true);
    }
  }
  clients.clear();
  EXPECT_EQ(daemon.call(As::kOther, "ping")["result"]["pong"], true);
}

TEST(WendrodLoadTest, RunningOutOfFilesIsLoggedAndServingResumes) {
  Daemon daemon;
  daemon.set_open_files(40);
  daemon.start();
  ASSERT_TRUE(daemon.running()) << daemon.log();
  std::vector<std::unique_ptr<RawClient>> clients;
  // Connections the daemon has taken hold its descriptors; the rest wait in the backlog.
  for (int c = 0; c < 60; ++c) clients.push_back(std::make_unique<RawClient>(daemon.socket()));
  EXPECT_TRUE(daemon.wait_for_log("wendrod: accept failed: ")) << daemon.log().substr(0, 2000);
  clients.clear();
  json reply;
  for (int i = 0; i < 100 && !reply.is_object(); ++i) {
    reply = daemon.call(As::kOther, "ping");
  }
  EXPECT_EQ(reply["result"]["pong"], true);
  EXPECT_EQ(daemon.stop().code, 0);
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(WendrodLoadTest, AtTheDescriptorLimitABurstIsLoggedOnceAndHeldConnectionsAnswer) {
  Daemon daemon;
  daemon.set_open_files(40);
  daemon.start();
  ASSERT_TRUE(daemon.running()) << daemon.log();
  const std::string failed = "wendrod: accept failed: ";
  const std::string ping = request("ping") + "\n";
  for (size_t burst = 1; burst <= 2; ++burst) {
    SCOPED_TRACE(burst);
    // The held connection is answered once before the others arrive, so it owns every
    // descriptor it needs (its peer's class takes one more while it is read) before they run
    // out; a sanitized daemon holds a few more descriptors of its own.
    std::vector<std::unique_ptr<RawClient>> clients;
    clients.push_back(std::make_unique<RawClient>(daemon.socket()));
    clients.front()->write(ping);
    const auto first = clients.front()->read_line();
    ASSERT_TRUE(first) << daemon.log().substr(0, 2000);
    ASSERT_EQ(parse(*first)["result"]["pong"], true);
    for (int c = 0; c < 60; ++c) clients.push_back(std::make_unique<RawClient>(daemon.socket()));
    bool logged = false;
    for (int i = 0; i < 1000 && !logged; ++i) {
      logged = count_of(daemon.log(), failed) >= burst;
      if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(logged) << daemon.log().substr(0, 2000);
    // The held connection is served while the loop keeps failing.
    for (int i = 0; i < 20; ++i) {
      clients.front()->write(ping);
      auto line = clients.front()->read_line();
      ASSERT_TRUE(line) << i;
      ASSERT_EQ(parse(*line)["result"]["pong"], true);
    }
    EXPECT_EQ(count_of(daemon.log(), failed), burst) << daemon.log().substr(0, 2000);
    // Freed descriptors end the burst: the waiting connections are taken, new ones answered.
    clients.clear();
    json reply;
    for (int i = 0; i < 100 && !reply.is_object(); ++i) reply = daemon.call(As::kOther, "ping");
    ASSERT_EQ(reply["result"]["pong"], true);
  }
  EXPECT_EQ(daemon.stop().code, 0);
}

}  // namespace
}  // namespace wendro::daemon::testing

namespace wendro::daemon::testing {
namespace {

TEST(WendrodBackendStatusTest, CachedUntilSettingsChange) {
  Daemon daemon;
  daemon.add_env("WENDRO_BACKEND=api");
  daemon.start();
  ASSERT_TRUE(daemon.running()) << daemon.log();
  json first = daemon.call(As::kOther, "backend.status")["result"];
  EXPECT_EQ(first["backend"], "api");
  EXPECT_EQ(first["plan"], "API");
  EXPECT_EQ(first["installed"], true);
  EXPECT_EQ(first["logged_in"], false);
  EXPECT_TRUE(first.contains("problem"));

  fs::create_directories(daemon.data_dir());
  std::ofstream(daemon.data_dir() + "/api-key") << "sk-ant-test-key-0123456789";
  // Within 20 s the cached answer stands, whatever changed on disk.
  EXPECT_EQ(daemon.call(As::kOther, "backend.status")["result"], first);
  // A settings change empties the cache.
  ASSERT_TRUE(daemon.call(As::kShell, "settings.set", {{"settings", json::object()}}).contains("result"));
  json fresh = daemon.call(As::kOther, "backend.status")["result"];
  EXPECT_EQ(fresh["logged_in"], true);
  EXPECT_FALSE(fresh.contains("problem"));
}

}  // namespace
}  // namespace wendro::daemon::testing

namespace wendro::daemon::testing {
namespace {

TEST(WendrodStartTest, EmptyHostProgramVariableCountsAsUnset) {
  Daemon daemon;
  daemon.add_env("WENDRO_HOST_BIN=");
  daemon.start();
  ASSERT_TRUE(daemon.running()) << daemon.log();
  EXPECT_NE(daemon.log().find("wendrod: host binary: " + daemon.root() + "/bin/wendro-host\n"),
            std::string::npos)
      << daemon.log();
  // The copy at the configured place is now just another program.
  EXPECT_EQ(outcome(daemon.call(As::kFrame, "apps.reset", {{"token", "x"}})),
            "-32003 only the OS frame can change apps (this needs a real user action)");
}

}  // namespace
}  // namespace wendro::daemon::testing

namespace wendro::daemon::testing {
namespace {

TEST_F(WendrodTest, AReplacedHostProgramStillCountsAsAFrame) {
  std::string flag = daemon.root() + "/go";
  base::ChildSpec spec;
  spec.argv = {daemon.host_path(), daemon.socket(), "--wait-for", flag,
               request("apps.reset", {{"token", "x"}})};
  spec.out = base::Stdio::kPipe;
  auto client = base::Child::spawn(spec);
  ASSERT_TRUE(client);
  // The running file is replaced by a new one: the kernel now reports "... (deleted)".
  std::string fresh = daemon.host_path() + ".new";
  fs::copy_file(daemon.host_path(), fresh);
  fs::rename(fresh, daemon.host_path());
  std::ofstream(flag) << "";
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(client->stdout_pipe().get(), buffer, sizeof buffer)) > 0) out.append(buffer, n);
  (void)client->wait();
  EXPECT_EQ(outcome(parse(out.substr(0, out.find('\n')))).find("-32003"), std::string::npos) << out;
  EXPECT_FALSE(out.empty());
}

}  // namespace
}  // namespace wendro::daemon::testing
