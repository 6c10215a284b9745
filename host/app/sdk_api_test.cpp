// The page SDK's named functions, played by a real page in the real wendro-host under a headless
// cage (as the unprivileged test user) against a fake daemon that records what reaches it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/child_process.hpp"
#include "testing/scripted_daemon.hpp"
#include "testing/test_env.hpp"

namespace wendro::host::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

using testing::ScriptedDaemon;

// The page's calls, in the order it makes them, and what each must send to the daemon. A null
// `params` means the call carries none.
struct Case {
  // Also the key under which the page reports this call's result, so it must be unique and equal
  // to the one the page uses.
  const char* label;
  const char* method;
  // An empty object differs from null: the call must then send `params` as `{}`.
  json params;
};

// Rows are matched to the daemon's requests by position, so a new row must stand where the page
// makes its call. Rows that leave out an optional argument expect its member to be absent, not
// null: a notify with a title alone sends no `body`. A null nested inside a stored value, however,
// must arrive as null.
std::vector<Case> expected_calls() {
  return {
      {"theme.get", "theme.get", nullptr},
      {"notify", "notify", {{"title", "t"}, {"body", "b"}}},
      {"notify title only", "notify", {{"title", "t"}}},
      {"storage.get", "storage.get", {{"key", "k"}}},
      {"storage.set", "storage.set", {{"key", "k"}, {"value", 1}}},
      {"storage.set object",
       "storage.set",
       {{"key", "k"}, {"value", {{"a", nullptr}, {"b", json::array({1, "x"})}}}}},
      {"storage.set no value", "storage.set", {{"key", "k"}}},
      {"storage.keys", "storage.keys", {{"prefix", "no"}}},
      {"storage.keys all", "storage.keys", json::object()},
      {"storage.delete", "storage.delete", {{"key", "k"}}},
      {"storage.sql",
       "storage.sql",
       {{"sql", "SELECT ?1, ?2"}, {"params", json::array({1, "two"})}}},
      {"storage.sql no params", "storage.sql", {{"sql", "SELECT 1"}}},
      {"files.list", "files.list", {{"path", "sub"}}},
      {"files.list top", "files.list", json::object()},
      {"files.read", "files.read", {{"path", "a.txt"}}},
      {"files.read base64", "files.read", {{"path", "a.png"}, {"encoding", "base64"}}},
      {"files.write", "files.write", {{"path", "a.txt"}, {"data", "hello"}}},
      {"files.write base64",
       "files.write",
       {{"path", "a.bin"}, {"data", "AAE="}, {"encoding", "base64"}}},
      {"files.delete", "files.delete", {{"path", "a.txt"}}},
      {"documents.list", "documents.list", {{"path", "Pictures"}}},
      {"documents.stat", "documents.stat", {{"path", "a.md"}}},
      {"documents.read", "documents.read", {{"path", "a.md"}}},
      {"documents.read range",
       "documents.read",
       {{"path", "v.mp4"}, {"offset", 10}, {"length", 5}}},
      {"documents.read base64", "documents.read", {{"path", "a.png"}, {"encoding", "base64"}}},
      {"documents.write",
       "documents.write",
       {{"path", "a.md"}, {"data", "# A"}, {"encoding", "utf8"}}},
      {"documents.mkdir", "documents.mkdir", {{"path", "New"}}},
      {"documents.rename", "documents.rename", {{"from", "a.md"}, {"to", "b.md"}}},
      {"documents.delete", "documents.delete", {{"path", "b.md"}}},
      {"documents.resolve", "documents.resolve", {{"path", "a.md"}}},
      {"intents.handlers", "intents.handlers", {{"path", "a.md"}}},
      {"intents.open", "intents.open", {{"path", "a.md"}, {"app", "notes"}}},
      {"intents.open first", "intents.open", {{"path", "a.md"}}},
      {"net.fetch", "net.fetch", {{"url", "https://api.example/x"}}},
      {"net.fetch options",
       "net.fetch",
       {{"url", "https://api.example/y"},
        {"method", "POST"},
        {"headers", {{"x-a", "1"}}},
        {"body", "{}"}}},
      {"settings.get", "settings.get", nullptr},
      {"settings.set", "settings.set", {{"settings", {{"theme", {{"mode", "dark"}}}}}}},
      {"settings.api_key", "settings.api_key", {{"key", "sk-1"}}},
      {"settings.timezones", "settings.timezones", nullptr},
      {"settings.set_timezone", "settings.set_timezone", {{"tz", "Europe/Oslo"}}},
      {"settings.apps", "settings.apps", nullptr},
      {"settings.delete_app", "settings.delete_app", {{"id", "old"}}},
      {"settings.reset_app", "settings.reset_app", {{"id", "files"}}},
      {"settings.users", "settings.users", nullptr},
      {"settings.updates", "settings.updates", nullptr},
      {"settings.install_disk", "settings.install_disk", nullptr},
      {"settings.displays", "settings.displays", nullptr},
      {"settings.displays_apply",
       "settings.displays_apply",
       {{"outputs", json::array({{{"name", "HEADLESS-1"}, {"enabled", true}}})}}},
      {"settings.displays_keep", "settings.displays_keep", nullptr},
      {"settings.displays_revert", "settings.displays_revert", nullptr},
      {"settings.claude_setup", "settings.claude_setup", nullptr},
      {"settings.claude_code", "settings.claude_code", {{"code", "abc"}}},
      {"refused", "storage.get", {{"key", "refuse-me"}}},
  };
}

// The dark and light page colours of wendro.css.
const char* const kDarkBg = "rgb(27, 27, 33)";
const char* const kLightBg = "rgb(251, 251, 253)";

// The page cannot assert anything to GoogleTest itself, so it sends its findings to the daemon as
// a storage.set under the key `report`. The test runs the host to its end, then sorts the recorded
// requests: one set is compared with the table, and the report is checked for what each call
// resolved to, the app and intent data, and the theme at three moments.
TEST(SdkApi, NamedFunctionsReachTheDaemon) {
  testing::TempDir dir;
  std::string socket = dir / "wendrod.sock";
  const json refusal = {{"code", -32007}, {"message", "not available while testing a new version"}};
  const json dark_theme = {{"accent", "#123456"}, {"mode", "dark"}};
  // Tells the SDK's theme.get at load, which sees 0 here, from the page's own call later, so only
  // the first one is overtaken by an event.
  std::atomic<int> theme_gets = 0;
  // The handler holds references to the locals above, so they must be declared before the daemon
  // and thereby outlive it.
  ScriptedDaemon daemon(socket, [&](ScriptedDaemon::Connection& conn, const json& request) {
    std::string method = request.value("method", "");
    json params = request.value("params", json());
    // A request without params yields null here, and value() throws on anything but an object,
    // hence the check.
    std::string key = params.is_object() ? params.value("key", "") : "";
    if (method == "host.hello") {
      conn.reply(request, {{"app_id", "sdk-api"},
                           {"builtin", false},
                           {"grants", {{"clipboard", false}, {"network", json::array()}}},
                           {"model_ready", true}});
    } else if (method == "theme.get") {
      // A change of theme overtakes the answer to the SDK's own first theme.get: the newer
      // event's theme must stay.
      if (theme_gets++ == 0) {
        // The event's accent differs from the one in dark_theme, so the report can show which of
        // the two won: at load it must be #654321, not #123456.
        conn.event({{"type", "theme"}, {"theme", {{"accent", "#654321"}, {"mode", "dark"}}}});
      }
      conn.reply(request, dark_theme);
    } else if (method == "storage.get" && key == "refuse-me") {
      // Sent as a whole JSON-RPC message because it carries `error` in place of a result. The
      // request's id ties it to the page's call.
      conn.send({{"jsonrpc", "2.0"}, {"id", request["id"]}, {"error", refusal}});
    } else if (method == "storage.get" && key == "theme-light") {
      // The event goes out ahead of the reply, so the new theme has already been sent when this
      // call is answered.
      conn.event({{"type", "theme"}, {"theme", {{"accent", "#00aa00"}, {"mode", "light"}}}});
      conn.reply(request, nullptr);
    } else if (method == "storage.get" && key == "theme-system") {
      conn.event({{"type", "theme"}, {"theme", {{"accent", "#0000aa"}, {"mode", "system"}}}});
      conn.reply(request, nullptr);
    } else {
      // Echoing the method lets the test see that each promise got the answer to its own call. The
      // page's report is also answered here.
      conn.reply(request, {{"method", method}});
    }
  });

  const json intent = {
      {"action", "open"}, {"path", "notes/a.md"}, {"mime", "text/markdown"}, {"from", "files"}};
  base::ChildSpec spec;
  // Everything after `--` is the command cage runs. The 3 at the end is the descriptor number on
  // which the host is to find the token.
  spec.argv = {"cage",
               "--",
               testing::program("wendro-host"),
               testing::source_dir() + "/host/app/testdata/sdk-api",
               "--data-dir",
               dir / "data",
               "--intent",
               intent.dump(),
               "--token-fd",
               "3"};
  // pass_fds takes only the raw number, so `token` must stay alive, and its descriptor open, until
  // the child has been started.
  auto token = base::pipe_holding("sdk-token\n");
  ASSERT_TRUE(token.ok());
  spec.pass_fds = {token->get()};
  // Lets cage run with no display, graphics card or input device, and makes GTK use its Wayland
  // display. The last two settings point the host at the SDK in the source tree and at the
  // scripted daemon's socket.
  spec.env_overrides = {"WLR_BACKENDS=headless",
                        "WLR_RENDERER=pixman",
                        "WLR_LIBINPUT_NO_DEVICES=1",
                        "GDK_BACKEND=wayland",
                        "WENDRO_SDK_DIR=" + testing::source_dir() + "/sdk",
                        "WENDRO_SOCKET=" + socket};
  spec.out = base::Stdio::kPipe;
  spec.err = base::Stdio::kPipe;
  spec.own_process_group = true;
  auto run = base::run_captured(spec, {}, 60s);
  ASSERT_TRUE(run.ok()) << run.error().to_string();
  const std::string& log = run->err;
  // A run that timed out or exited badly still comes back as a result, so both are checked apart
  // from ok(), with the host's log as the message.
  EXPECT_FALSE(run->timed_out) << log;
  EXPECT_TRUE(run->status.success()) << run->status.describe() << "\n" << log;
  EXPECT_EQ(log.find("page error"), std::string::npos) << log;

  // What the daemon saw: hello, the SDK's own theme.get at load, the page's table, then the
  // test's theme prompts and the report.
  std::vector<json> forwarded;
  std::optional<json> report;
  for (const auto& r : daemon.parsed_requests()) {
    std::string method = r.value("method", "");
    json params = r.value("params", json());
    std::string key = params.is_object() ? params.value("key", "") : "";
    if (method == "host.hello") continue;
    // rfind with position 0 tests for a prefix. These reads exist only to make the daemon send a
    // theme event, so they have no row in the table.
    if (method == "storage.get" && key.rfind("theme-", 0) == 0) continue;
    if (method == "storage.set" && key == "report") {
      report = params["value"];
      continue;
    }
    // Whatever is not filtered out above is kept, so an unexpected extra call makes the count
    // below fail.
    forwarded.push_back(r);
  }
  ASSERT_TRUE(report.has_value()) << log;
  const std::vector<Case> cases = expected_calls();
  // Fatal, because the loop indexes `forwarded` by row. The extra one is the SDK's own theme.get,
  // which also shifts each row to i + 1.
  ASSERT_EQ(forwarded.size(), cases.size() + 1) << json(forwarded).dump(1);
  EXPECT_EQ(forwarded[0]["method"], "theme.get") << "the SDK asks for the theme at load";
  EXPECT_FALSE(forwarded[0].contains("params"));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    const json& sent = forwarded[i + 1];
    EXPECT_EQ(sent["method"], c.method);
    if (c.params.is_null()) {
      EXPECT_FALSE(sent.contains("params")) << sent;
    } else {
      // Compares the whole object, so an additional member fails as much as a missing one.
      EXPECT_EQ(sent["params"], c.params);
    }
    // Looked up by label, since several rows share a method.
    const json& result = (*report)["results"][c.label];
    // The refusal must reach the page with the daemon's own message and code.
    if (std::string(c.label) == "refused") {
      EXPECT_EQ(result, (json{{"ok", false},
                              {"error", true},
                              {"message", refusal["message"]},
                              {"code", refusal["code"]}}));
    } else {
      // The page's theme.get must give the daemon's reply, accent #123456, although the theme in
      // force at load came from the newer event.
      json answer = std::string(c.method) == "theme.get" ? dark_theme : json{{"method", c.method}};
      EXPECT_EQ(result, (json{{"ok", true}, {"value", answer}}))
          << "each resolves to the daemon's answer";
    }
  }

  // The reply to host.hello holds only the id out of these four, so the name, version and icon
  // cannot come from the daemon.
  EXPECT_EQ((*report)["app"],
            (json{{"id", "sdk-api"}, {"name", "SDK API"}, {"version", "3.1"}, {"icon", "🧩"}}));
  EXPECT_EQ((*report)["intent"], intent);

  const json& themes = (*report)["themes"];
  struct ThemeCase {
    const char* when;
    const char* mode;
    const char* accent;
  };
  const ThemeCase theme_cases[] = {
      {"load", "dark", "#654321"}, {"light", "light", "#00aa00"}, {"system", "system", "#0000aa"}};
  for (const auto& t : theme_cases) {
    SCOPED_TRACE(t.when);
    const json& seen = themes[t.when];
    EXPECT_EQ(seen["mode"], json(t.mode));
    EXPECT_EQ(seen["accent"], json(t.accent));
    // In `system` mode the right background depends on the machine, so the page reports its own
    // colour preference: if prefersDark is true the dark colour is expected, otherwise the light
    // one.
    bool dark = std::string(t.mode) == "dark" ||
                (std::string(t.mode) == "system" && seen["prefersDark"] == true);
    EXPECT_EQ(seen["bg"], json(dark ? kDarkBg : kLightBg)) << seen;
  }
}

}  // namespace
}  // namespace wendro::host::app
