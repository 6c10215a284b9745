// The Settings and Files pages driven by their own steps in the real wendro-host (test mode,
// headless cage, the test user) against a scripted daemon: the calls they send are compared,
// and every refusal must show as text without a page error.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "apps/tests/fake_daemon.hpp"
#include "apps/tests/host_run.hpp"
#include "base/file_io.hpp"
#include "testing/test_env.hpp"

namespace wendro::apps {
namespace {

using nlohmann::json;

const json kHello = {{"app_id", "settings"},
                     {"builtin", true},
                     {"grants", {{"clipboard", false}, {"network", json::array()}}},
                     {"model_ready", true}};

/// Runs a copy of the stock package `id` whose smoke test is `steps`, its window connected to
/// `daemon_handler` (which sees every request but host.hello and theme.get).
struct PageRun {
  TestRun run;
  std::vector<json> requests;
  std::vector<json> calls(const std::string& method) const {
    std::vector<json> out;
    for (const auto& r : requests) {
      if (r.value("method", "") == method) out.push_back(r.value("params", json()));
    }
    return out;
  }
};

PageRun run_page(const std::string& id, const json& steps,
                 const std::function<void(int, const json&)>& daemon_handler) {
  testing::TempDir dir;
  std::string package = dir / "package";
  copy_package(package_dir(id), package);
  EXPECT_TRUE(base::write_file_atomic(package + "/tests/smoke.json",
                                      json{{"settle", 400}, {"steps", steps}}.dump())
                  .ok());
  std::string socket = dir / "wendrod.sock";
  PageRun out;
  {
    FakeDaemon daemon(socket, [&](int fd, const json& request) {
      std::string method = request.value("method", "");
      if (method == "host.hello") {
        FakeDaemon::reply(fd, request, kHello);
      } else if (method == "theme.get") {
        FakeDaemon::reply(fd, request, {{"accent", "#6d4aff"}, {"mode", "light"}});
      } else {
        daemon_handler(fd, request);
      }
    });
    out.run = run_test_mode(package, {"WENDRO_SOCKET=" + socket}, "page-test");
    out.requests = daemon.requests();
  }
  return out;
}

void expect_passed(const TestRun& run) {
  ASSERT_TRUE(run.report.is_object()) << run.log;
  EXPECT_EQ(run.report["errors"], json::array()) << "no page error: " << run.log;
  EXPECT_EQ(run.report["failures"], json::array()) << run.log;
  EXPECT_GT(run.colours, 2u);
}

json settings_record() {
  return {{"model", nullptr},
          {"effort", nullptr},
          {"pause_above", 0.9},
          {"theme", {{"accent", "#123abc"}, {"mode", "light"}}},
          {"lock_after_minutes", 7},
          {"screen_off_after_minutes", 20},
          {"keyboard_layout", "de"},
          {"do_not_disturb", true}};
}

json settings_reply() {
  return {{"settings", settings_record()},
          {"defaults", {{"model", "claude-test-1"}, {"effort", "medium"}}},
          {"backend", "fake"},
          {"backend_mode", "fake"},
          {"api_key_set", false},
          {"live", false},
          {"updates", 2},
          {"claude",
           {{"available", true},
            {"installed", false},
            {"signed_in", false},
            {"setup", {{"state", "idle"}, {"message", ""}}}}},
          {"usage",
           {{"backend", "fake"},
            {"model", "claude-test-1"},
            {"calls", 3},
            {"tokens", {{"input", 10}, {"output", 20}, {"cache_read", 0}, {"cache_write", 0}}},
            {"cost_usd", 0.25}}}};
}

json output_config() {
  return {{"name", "HEADLESS-1"},
          {"enabled", true},
          {"mode", {{"width", 1280}, {"height", 720}, {"refresh", 60.0}}},
          {"scale", 1.0},
          {"transform", "normal"}};
}

TEST(SettingsPage, CallsAndRefusals) {
  const std::string key = "sk-test-key-123";
  json steps = json::array({
      // A theme change: the whole record goes back with only the mode altered.
      {{"click", "#theme-dark"}},
      {{"expect", {{"selector", "#appearance-status"}, {"text", "Saved."}}}},
      // The key is sent once, and its field is empty afterwards.
      {{"click", "button[data-section=models]"}},
      {{"type", {{"selector", "#api-key"}, {"text", key}}}},
      {{"click", "#api-key-save"}},
      {{"expect", {{"selector", "#api-key-status"}, {"contains", "Saved."}}}},
      {{"expect", {{"selector", "#api-key"}, {"text", ""}}}},
      {{"expect", {{"selector", "#api-key-line"}, {"contains", "An API key is set"}}}},
      // A delete waits for its confirmation; cancelling sends nothing.
      {{"click", "button[data-section=apps]"}},
      {{"expect", {{"selector", "li[data-app=web] button"}, {"exists", false}}}},
      {{"expect", {{"selector", "li[data-app=files] button.reset"}}}},
      {{"click", "li[data-app=notes] button.delete"}},
      {{"expect",
        {{"selector", "#confirm-text"}, {"text", "Delete Notes? Its history and data go with it."}}}},
      {{"click", "#confirm-cancel"}},
      {{"expect", {{"selector", "#apps-status"}, {"text", "Nothing was deleted."}}}},
      {{"click", "li[data-app=notes] button.delete"}},
      {{"click", "#confirm-ok"}},
      {{"expect", {{"selector", "#apps-status"}, {"text", "Deleted Notes."}}}},
      // Keep, then Revert, of an applied layout.
      {{"click", "button[data-section=displays]"}},
      {{"click", "#display-apply"}},
      {{"expect", {{"selector", "#display-countdown"}, {"contains", "go back in 15 seconds"}}}},
      {{"click", "#display-keep"}},
      {{"expect", {{"selector", "#display-status"}, {"text", "Kept."}}}},
      {{"expect", {{"selector", "#display-pending[hidden]"}}}},
      {{"click", "#display-apply"}},
      {{"click", "#display-revert"}},
      {{"expect", {{"selector", "#display-status"}, {"text", "Reverted."}}}},
      // The searchable zone list, and an error reply shown as text.
      {{"click", "button[data-section=time]"}},
      {{"expect", {{"selector", "#tz-current"}, {"text", "Current time zone: Europe/Berlin"}}}},
      {{"type", {{"selector", "#tz-search"}, {"text", "tok"}}}},
      {{"expect", {{"selector", "#tz-status"}, {"text", "1 of 3 time zones"}}}},
      {{"click", "#tz-set"}},
      {{"expect",
        {{"selector", "#tz-status"},
         {"text", "Couldn't set the time zone: couldn't set the time zone: read-only"}}}},
      // Claude Code set-up: its progress is read again through settings.get, then the code.
      {{"click", "button[data-section=models]"}},
      {{"click", "#claude-setup"}},
      {{"expect", {{"selector", "#claude-line"}, {"contains", "Getting Claude Code ready"}}}},
      {{"wait", 2200}},
      {{"expect", {{"selector", "#claude-line"}, {"contains", "paste it here"}}}},
      {{"type", {{"selector", "#claude-code"}, {"text", " code-42 "}}}},
      {{"click", "#claude-code-send"}},
      {{"expect", {{"selector", "#claude-status"}, {"text", "Code sent."}}}},
      {{"expect", {{"selector", "#claude-code"}, {"text", ""}}}},
  });
  std::atomic<bool> setup_started = false;
  std::atomic<int> reads = 0;
  auto claude = [](const char* state, const char* message) {
    return json{{"available", true},
                {"installed", true},
                {"signed_in", false},
                {"setup", {{"state", state}, {"message", message}}}};
  };
  PageRun page = run_page("settings", steps, [&](int fd, const json& request) {
    std::string method = request.value("method", "");
    json params = request.value("params", json());
    if (method == "settings.get") {
      json reply = settings_reply();
      // The panel turns do-not-disturb off after the page's first read.
      if (reads++ > 0) reply["settings"]["do_not_disturb"] = false;
      if (setup_started) {
        reply["claude"] = claude("signing-in",
                                 "Sign in in the window that opened. This finishes by itself; if "
                                 "the page shows a code instead, paste it here.");
      }
      FakeDaemon::reply(fd, request, reply);
    } else if (method == "settings.claude_setup") {
      setup_started = true;
      FakeDaemon::reply(fd, request, claude("installing", "Getting Claude Code ready…"));
    } else if (method == "settings.claude_code") {
      FakeDaemon::reply(fd, request, claude("signing-in", "Code sent; finishing…"));
    } else if (method == "settings.set") {
      FakeDaemon::reply(fd, request, params["settings"]);
    } else if (method == "settings.api_key") {
      FakeDaemon::reply(fd, request, {{"api_key_set", true}, {"backend", "api"}});
    } else if (method == "settings.apps") {
      FakeDaemon::reply(
          fd, request,
          json::array({{{"id", "files"}, {"name", "Files"}, {"version", "1.0"}, {"path", "/a"},
                        {"builtin", true}, {"modified", true}},
                       {{"id", "web"}, {"name", "Web"}, {"version", "1.0"}, {"path", "/b"},
                        {"builtin", true}, {"modified", false}},
                       {{"id", "notes"}, {"name", "Notes"}, {"version", "1.2"}, {"path", "/c"},
                        {"builtin", false}, {"modified", false}}}));
    } else if (method == "settings.delete_app") {
      FakeDaemon::reply(fd, request, {{"deleted", params["id"]}});
    } else if (method == "settings.displays") {
      FakeDaemon::reply(
          fd, request,
          {{"outputs",
            json::array({{{"description", "Headless output"},
                          {"modes", json::array({{{"width", 1280},
                                                  {"height", 720},
                                                  {"refresh", 60.0},
                                                  {"preferred", true}}})},
                          {"current", output_config()}}})},
           {"pending", false},
           {"revert_after", 15}});
    } else if (method == "settings.displays_apply") {
      FakeDaemon::reply(fd, request, {{"pending", true}, {"revert_after", 15}});
    } else if (method == "settings.displays_keep" || method == "settings.displays_revert") {
      FakeDaemon::reply(fd, request, {{"pending", false}});
    } else if (method == "settings.timezones") {
      FakeDaemon::reply(fd, request,
                        {{"current", "Europe/Berlin"},
                         {"zones", json::array({"Asia/Tokyo", "Europe/Berlin", "UTC"})}});
    } else if (method == "settings.set_timezone") {
      FakeDaemon::refuse(fd, request, -32007, "couldn't set the time zone: read-only");
    } else {
      FakeDaemon::refuse(fd, request, -32601, "no method " + method);
    }
  });
  expect_passed(page.run);

  // The record read just before the change goes back, with only the mode altered.
  json dark = settings_record();
  dark["theme"]["mode"] = "dark";
  dark["do_not_disturb"] = false;
  EXPECT_EQ(page.calls("settings.set"), (std::vector<json>{{{"settings", dark}}}));
  EXPECT_EQ(page.calls("settings.api_key"), (std::vector<json>{{{"key", key}}}));
  for (const auto& r : page.requests) {
    if (r.value("method", "") != "settings.api_key") {
      EXPECT_EQ(r.dump().find(key), std::string::npos) << "the key goes nowhere else: " << r;
    }
  }
  EXPECT_EQ(page.calls("settings.delete_app"), (std::vector<json>{{{"id", "notes"}}}));
  json layout = {{"outputs", json::array({output_config()})}};
  EXPECT_EQ(page.calls("settings.displays_apply"), (std::vector<json>{layout, layout}));
  EXPECT_EQ(page.calls("settings.displays_keep").size(), 1u);
  EXPECT_EQ(page.calls("settings.displays_revert").size(), 1u);
  EXPECT_EQ(page.calls("settings.set_timezone"), (std::vector<json>{{{"tz", "Asia/Tokyo"}}}));
  EXPECT_TRUE(page.calls("settings.reset_app").empty());
  EXPECT_EQ(page.calls("settings.claude_setup").size(), 1u);
  EXPECT_EQ(page.calls("settings.claude_code"), (std::vector<json>{{{"code", "code-42"}}}));
  EXPECT_GE(page.calls("settings.get").size(), 2u) << "the progress is read again";
}

TEST(FilesPage, Actions) {
  json steps = json::array({
      // Folders first, whatever order the listing came in.
      {{"expect", {{"selector", "#entries tr:first-child.folder[data-path=Zeta]"}}}},
      {{"click", "tr[data-path='a.txt'] button.name"}},
      {{"expect", {{"selector", "#preview-body pre"}, {"text", "hello"}}}},
      {{"click", "#open"}},
      {{"expect", {{"selector", "#status"}, {"text", "Opened a.txt."}}}},
      {{"click", "#open-with"}},
      {{"click", "#handlers button.handler"}},
      {{"expect", {{"selector", "#status"}, {"text", "Opened a.txt."}}}},
      {{"click", "#new-folder"}},
      {{"type", {{"selector", "#name-input"}, {"text", "Letters"}}}},
      {{"click", "#name-ok"}},
      {{"expect", {{"selector", "#status"}, {"text", "Created Letters."}}}},
      // A refused rename shows the daemon's words and keeps the form open.
      {{"click", "tr[data-path='a.txt'] button.rename"}},
      {{"type", {{"selector", "#name-input"}, {"text", "-old"}}}},
      {{"click", "#name-ok"}},
      {{"expect",
        {{"selector", "#status"}, {"text", "Couldn't rename a.txt: a.txt-old already exists"}}}},
      {{"expect", {{"selector", "#name-form:not([hidden])"}}}},
      {{"click", "#name-cancel"}},
      // Delete only after the confirmation.
      {{"click", "tr[data-path='a.txt'] button.delete"}},
      {{"expect", {{"selector", "#confirm-text"}, {"text", "Delete a.txt? This can't be undone."}}}},
      {{"click", "#confirm-cancel"}},
      {{"expect", {{"selector", "#status"}, {"text", "Nothing was deleted."}}}},
      {{"click", "tr[data-path='a.txt'] button.delete"}},
      {{"click", "#confirm-ok"}},
      {{"expect", {{"selector", "#status"}, {"text", "Deleted a.txt."}}}},
      // A package file opens the installer.
      {{"click", "tr[data-path='tool.deb'] button.name"}},
      {{"click", "#open"}},
      {{"expect", {{"selector", "#status"}, {"text", "Opened the package installer for tool.deb."}}}},
      {{"click", "tr[data-path=Zeta] button.name"}},
      {{"expect", {{"selector", "#entries td.muted"}, {"text", "This folder is empty."}}}},
      {{"expect", {{"selector", "#up:not(:disabled)"}}}},
  });
  PageRun page = run_page("files", steps, [](int fd, const json& request) {
    std::string method = request.value("method", "");
    json params = request.value("params", json());
    json entry = {{"name", "x"}, {"path", "x"}, {"dir", false}, {"size", 0}, {"modified", 0}};
    if (method == "documents.list" && params.value("path", "") == "") {
      FakeDaemon::reply(fd, request,
                        json::array({{{"name", "a.txt"},
                                      {"path", "a.txt"},
                                      {"dir", false},
                                      {"size", 5},
                                      {"modified", 0},
                                      {"mime", "text/plain"}},
                                     {{"name", "tool.deb"},
                                      {"path", "tool.deb"},
                                      {"dir", false},
                                      {"size", 900},
                                      {"modified", 0},
                                      {"mime", "application/vnd.debian.binary-package"}},
                                     {{"name", "Zeta"},
                                      {"path", "Zeta"},
                                      {"dir", true},
                                      {"size", 0},
                                      {"modified", 0}}}));
    } else if (method == "documents.list") {
      FakeDaemon::reply(fd, request, json::array());
    } else if (method == "documents.read") {
      FakeDaemon::reply(fd, request,
                        {{"data", "aGVsbG8="},
                         {"offset", 0},
                         {"length", 5},
                         {"size", 5},
                         {"mime", "text/plain"}});
    } else if (method == "intents.handlers") {
      FakeDaemon::reply(fd, request, json::array({{{"id", "notes"}, {"name", "Notes"}}}));
    } else if (method == "intents.open" && params.value("path", "") == "tool.deb") {
      FakeDaemon::reply(fd, request, {{"installer", 7}});
    } else if (method == "intents.open") {
      FakeDaemon::reply(fd, request, {{"id", "notes"}, {"pid", 42}});
    } else if (method == "documents.mkdir") {
      FakeDaemon::reply(fd, request, entry);
    } else if (method == "documents.rename") {
      FakeDaemon::refuse(fd, request, -32602, "a.txt-old already exists");
    } else if (method == "documents.delete") {
      FakeDaemon::reply(fd, request, true);
    } else {
      FakeDaemon::refuse(fd, request, -32601, "no method " + method);
    }
  });
  expect_passed(page.run);

  EXPECT_EQ(page.calls("documents.read"),
            (std::vector<json>{{{"path", "a.txt"}, {"offset", 0}, {"length", 65536}}}));
  EXPECT_EQ(page.calls("intents.handlers"), (std::vector<json>{{{"path", "a.txt"}}}));
  EXPECT_EQ(page.calls("intents.open"),
            (std::vector<json>{{{"path", "a.txt"}},
                               {{"path", "a.txt"}, {"app", "notes"}},
                               {{"path", "tool.deb"}}}));
  EXPECT_EQ(page.calls("documents.mkdir"), (std::vector<json>{{{"path", "Letters"}}}));
  EXPECT_EQ(page.calls("documents.rename"),
            (std::vector<json>{{{"from", "a.txt"}, {"to", "a.txt-old"}}}));
  EXPECT_EQ(page.calls("documents.delete"), (std::vector<json>{{{"path", "a.txt"}}}));
  auto lists = page.calls("documents.list");
  ASSERT_FALSE(lists.empty());
  EXPECT_EQ(lists.back(), (json{{"path", "Zeta"}}));
}

// Without a daemon every call is refused; the pages say so in words.
TEST(StockPages, UnconnectedRefusalsShowAsText) {
  struct Case {
    const char* id;
    const char* selector;
    const char* text;
  };
  const Case cases[] = {
      {"settings", "#load-status", "Couldn't read the settings: not connected to wendrod"},
      {"files", "#status", "Couldn't list Documents: not connected to wendrod"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    testing::TempDir dir;
    std::string package = dir / "package";
    copy_package(package_dir(c.id), package);
    json steps = json::array({{{"expect", {{"selector", c.selector}, {"text", c.text}}}}});
    ASSERT_TRUE(base::write_file_atomic(package + "/tests/smoke.json",
                                        json{{"settle", 300}, {"steps", steps}}.dump())
                    .ok());
    expect_passed(run_test_mode(package, {}));
  }
}

}  // namespace
}  // namespace wendro::apps
