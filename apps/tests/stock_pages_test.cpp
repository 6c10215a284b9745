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
#include "testing/png_colours.hpp"
#include "testing/test_env.hpp"

namespace wendro::apps {
namespace {

using nlohmann::json;

const json kHello = {{"app_id", "settings"},
                     {"builtin", true},
                     {"grants", {{"clipboard", false}, {"network", json::array()}}},
                     {"model_ready", true}};

// A fixture script added to a copy of the Files page: #layout-probe reads "fits" while no name
// pushes anything out of the window, else what went out.
const char* const kLayoutProbe = R"js(
(function () {
  var out = document.createElement("output");
  out.id = "layout-probe";
  out.style.cssText = "position: fixed; left: 0; bottom: 0; font-size: 2px;";
  document.body.appendChild(out);
  function problems() {
    var width = document.documentElement.clientWidth;
    var found = [];
    var wide = document.documentElement.scrollWidth;
    if (wide > width) found.push("the page scrolls sideways (" + wide + " > " + width + ")");
    document.querySelectorAll("#entries tr[data-path]").forEach(function (row) {
      var name = row.getAttribute("data-path").slice(0, 16);
      var cells = row.children;
      for (var i = 1; i < cells.length; i++) {
        var r = cells[i].getBoundingClientRect();
        if (r.width < 30 || r.right > width) found.push("column " + (i + 1) + " of " + name + " is gone");
      }
      var del = row.querySelector("button.delete").getBoundingClientRect();
      if (del.width === 0 || del.right > width) found.push("Delete of " + name + " is off-screen");
    });
    var preview = document.getElementById("preview");
    if (!preview.hidden) {
      var p = preview.getBoundingClientRect();
      if (p.width < 200 || p.right > width) found.push("the preview is squeezed or off-screen");
    }
    var status = document.getElementById("status");
    if (status.scrollWidth > status.clientWidth) found.push("the status line overflows");
    return found;
  }
  setInterval(function () {
    var found = problems();
    out.textContent = found.length ? found.join("; ") : "fits";
  }, 100);
})();
)js";

struct PageOptions {
  json theme = {{"accent", "#6d4aff"}, {"mode", "light"}};
  bool layout_probe = false;
  std::string keep_screenshot;  ///< where a copy of the run's screenshot goes, when set
};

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
                 const std::function<void(int, const json&)>& daemon_handler,
                 const PageOptions& options = {}) {
  testing::TempDir dir;
  std::string package = dir / "package";
  copy_package(package_dir(id), package);
  if (options.layout_probe) {
    EXPECT_TRUE(base::write_file_atomic(package + "/src/layout-probe.js", kLayoutProbe).ok());
    auto page = base::read_file(package + "/src/index.html");
    std::string html = page.ok() ? *page : std::string();
    size_t end = html.rfind("</body>");
    EXPECT_NE(end, std::string::npos) << "no page body in " << id;
    if (end != std::string::npos) html.insert(end, "<script src=\"layout-probe.js\"></script>\n");
    EXPECT_TRUE(base::write_file_atomic(package + "/src/index.html", html).ok());
  }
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
        FakeDaemon::reply(fd, request, options.theme);
      } else {
        daemon_handler(fd, request);
      }
    });
    out.run = run_test_mode(package, {"WENDRO_SOCKET=" + socket}, "page-test",
                            options.keep_screenshot);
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

// What a person reads after each new-folder name: plain sentences, the system's words only
// where they add something, never an error number.
TEST(FilesPage, NewFolderMessages) {
  const std::string long_ascii = [] {
    std::string name;
    while (name.size() < 215) name += "Folder of many words ";
    return name.substr(0, 214) + "Z";
  }();
  const std::string long_accents = [] {
    std::string name;  // 215 characters, 236 bytes: inside the system's limit
    for (int i = 0; i < 11; ++i) name += "Dossier très long é ";
    return name + "fin de nom";
  }();
  const std::string too_long_accents = [] {
    std::string name;  // 128 characters, 256 bytes
    for (int i = 0; i < 128; ++i) name += "é";
    return name;
  }();
  struct Case {
    std::string name;
    int code;  ///< 0: the daemon makes the folder
    std::string message;
    std::string shown;
    bool sent;
    bool whole = true;  ///< false: `shown` is how the line begins
  };
  const std::vector<Case> cases = {
      {"My Folder", -32603, "File exists (os error 17)",
       "Couldn't create My Folder: My Folder already exists", true},
      {std::string(300, 'N'), 0, "", "That name is too long: a name can have at most 255 bytes, and an accented letter takes two.", false},
      {too_long_accents, 0, "", "That name is too long: a name can have at most 255 bytes, and an accented letter takes two.", false},
      {"deep", -32603, "File name too long (os error 36)", "Couldn't create deep: the name is too long", true},
      {"locked", -32007, "Permission denied (os error 13)",
       "Couldn't create locked: you aren't allowed to change that", true},
      {"worn", -32603, "Input/output error (os error 5)", "Couldn't create worn: Input/output error", true},
      {"gone", -32006, "gone doesn't exist", "Couldn't create gone: gone doesn't exist", true},
      {long_ascii, 0, "", "Created " + long_ascii.substr(0, 44) + "…" + long_ascii.substr(203) + ".", true},
      {long_accents, 0, "", "Created Dossier très long é Dossier", true, false},
      {"Café Ünïcode", 0, "", "Created Café Ünïcode.", true},
  };
  json steps = json::array();
  for (const auto& c : cases) {
    steps.push_back({{"click", "#new-folder"}});
    steps.push_back({{"type", {{"selector", "#name-input"}, {"text", c.name}}}});
    steps.push_back({{"click", "#name-ok"}});
    steps.push_back({{"expect", {{"selector", "#status"}, {c.whole ? "text" : "contains", c.shown}}}});
    if (c.code != 0 || !c.sent) steps.push_back({{"expect", {{"selector", "#name-form:not([hidden])"}}}});
  }
  // A refusal belongs to the form: Cancel takes it away.
  steps.push_back({{"click", "#new-folder"}});
  steps.push_back({{"type", {{"selector", "#name-input"}, {"text", "My Folder"}}}});
  steps.push_back({{"click", "#name-ok"}});
  steps.push_back({{"expect", {{"selector", "#status"}, {"contains", "already exists"}}}});
  steps.push_back({{"click", "#name-cancel"}});
  steps.push_back({{"expect", {{"selector", "#status"}, {"text", ""}}}});

  PageRun page = run_page("files", steps, [&](int fd, const json& request) {
    std::string method = request.value("method", "");
    json params = request.value("params", json());
    if (method == "documents.list") {
      FakeDaemon::reply(fd, request, json::array());
    } else if (method == "documents.mkdir") {
      std::string path = params.value("path", "");
      for (const auto& c : cases) {
        if (c.name != path) continue;
        if (c.code != 0) {
          FakeDaemon::refuse(fd, request, c.code, c.message);
        } else {
          FakeDaemon::reply(fd, request,
                            {{"name", path}, {"path", path}, {"dir", true}, {"size", 0}, {"modified", 0}});
        }
        return;
      }
      FakeDaemon::refuse(fd, request, -32603, "File exists (os error 17)");
    } else {
      FakeDaemon::refuse(fd, request, -32601, "no method " + method);
    }
  });
  expect_passed(page.run);
  std::vector<json> sent;
  for (const auto& c : cases) {
    if (c.sent) sent.push_back({{"path", c.name}});
  }
  sent.push_back({{"path", "My Folder"}});
  EXPECT_EQ(page.calls("documents.mkdir"), sent) << "whole names go to the daemon, long ones too";
}

// Long names are cut where they are listed, whole in their tooltips; the columns, the preview
// and the status line stay inside the window.
TEST(FilesPage, LongNamesKeepTheLayout) {
  std::string long_folder;
  while (long_folder.size() < 215) long_folder += "A folder with a long name ";
  long_folder = long_folder.substr(0, 215);
  std::string long_file;
  for (int i = 0; i < 10; ++i) long_file += "Fichier très étendu ";
  long_file += "fin.txt";
  const std::string unbroken(215, 'W');
  auto entry = [](const std::string& name, bool dir) {
    json e = {{"name", name}, {"path", name}, {"dir", dir}, {"size", dir ? 0 : 1234},
              {"modified", 1767225600000}};
    if (!dir) e["mime"] = "text/plain";
    return e;
  };
  auto row = [](const std::string& name) { return "tr[data-path=\"" + name + "\"]"; };
  json fits = {{"expect", {{"selector", "#layout-probe"}, {"text", "fits"}}}};
  json settle = {{"wait", 400}};
  json steps = json::array({
      settle, fits,
      {{"expect", {{"selector", row(long_folder) + " button.name[title=\"" + long_folder + "\"]"}}}},
      {{"expect", {{"selector", row(unbroken) + " button.name[title=\"" + unbroken + "\"]"}}}},
      {{"expect", {{"selector", row("Café Ünïcode.txt") + " button.name[title=\"Café Ünïcode.txt\"]"}}}},
      // The preview of a long name beside the table.
      {{"click", row(long_file) + " button.name"}},
      {{"expect", {{"selector", "#preview-name"}, {"text", long_file}}}},
      settle, fits,
      // A refusal that carries a long name, as the daemon words it.
      {{"click", row(long_file) + " button.rename"}},
      {{"type", {{"selector", "#name-input"}, {"text", "-old"}}}},
      {{"click", "#name-ok"}},
      {{"expect", {{"selector", "#status"}, {"contains", "already exists"}}}},
      settle, fits,
      {{"click", "#name-cancel"}},
      // Into the long folder: the path above the table holds its name.
      {{"click", row(unbroken) + " button.name"}},
      {{"expect", {{"selector", "#crumbs button[aria-current=location][title=\"" + unbroken + "\"]"}}}},
      settle, fits,
  });
  PageOptions probed;
  probed.layout_probe = true;
  PageRun page = run_page(
      "files", steps,
      [&](int fd, const json& request) {
        std::string method = request.value("method", "");
        json params = request.value("params", json());
        if (method == "documents.list" && params.value("path", "") == "") {
          FakeDaemon::reply(fd, request,
                            json::array({entry(long_folder, true), entry(unbroken, true),
                                         entry("My Folder", true), entry("Café Ünïcode.txt", false),
                                         entry(long_file, false)}));
        } else if (method == "documents.list") {
          FakeDaemon::reply(fd, request, json::array({entry(std::string(200, 'x') + ".txt", false)}));
        } else if (method == "documents.read") {
          FakeDaemon::reply(fd, request,
                            {{"data", "aGVsbG8="}, {"offset", 0}, {"length", 5}, {"size", 5},
                             {"mime", "text/plain"}});
        } else if (method == "documents.rename") {
          FakeDaemon::refuse(fd, request, -32602, params.value("to", "") + " already exists");
        } else {
          FakeDaemon::refuse(fd, request, -32601, "no method " + method);
        }
      },
      probed);
  expect_passed(page.run);
}

// The accent box shows the stored colour in both themes; an empty time-zone answer is
// explained; removing a key says what was there to remove.
TEST(SettingsPage, AccentTimeZoneFailureAndKeyRemoval) {
  struct Case {
    const char* mode;
    bool key_set;           ///< what settings.get says
    json key_reply;         ///< the reply to the removal, when it is sent
    json zones;             ///< the reply of settings.timezones
    std::string tz_line;    ///< what #tz-current then says
    bool tz_controls;       ///< whether the search and the list show
    std::string removed;    ///< what #api-key-status then says
  };
  const Case cases[] = {
      {"light", false, nullptr, {{"current", ""}, {"zones", json::array()}},
       "The time zone can't be shown or changed here: the system's time settings (timedatectl) "
       "gave no answer.",
       false, "No key is set, so there is nothing to remove."},
      {"dark", true, {{"api_key_set", true}, {"backend", "api"}},
       {{"current", ""}, {"zones", json::array({"UTC"})}},
       "The current time zone is unknown: timedatectl didn't name it.", true,
       "The stored key is gone, but a key from the environment (ANTHROPIC_API_KEY) is still in use."},
      {"light", true, {{"api_key_set", false}, {"backend", "fake"}},
       {{"current", "UTC"}, {"zones", json::array({"UTC"})}}, "Current time zone: UTC", true,
       "Removed. No key is set."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.key_set ? ", a key set" : ", no key"));
    json steps = json::array({
        {{"expect", {{"selector", "#theme-accent"}, {"text", "#123abc"}}}},
        {{"click", "button[data-section=time]"}},
        {{"expect", {{"selector", "#tz-current"}, {"text", c.tz_line}}}},
        {{"expect", {{"selector", c.tz_controls ? "#tz-controls:not([hidden])" : "#tz-controls[hidden]"}}}},
        {{"click", "button[data-section=models]"}},
        {{"click", "#api-key-remove"}},
        {{"expect", {{"selector", "#api-key-status"}, {"text", c.removed}}}},
        {{"click", "button[data-section=appearance]"}},
        {{"wait", 300}},
    });
    testing::TempDir dir;
    PageOptions options;
    options.theme = {{"accent", "#123abc"}, {"mode", c.mode}};
    options.keep_screenshot = dir / "shot.png";
    PageRun page = run_page(
        "settings", steps,
        [&](int fd, const json& request) {
          std::string method = request.value("method", "");
          if (method == "settings.get") {
            json reply = settings_reply();
            reply["settings"]["theme"]["mode"] = c.mode;
            reply["api_key_set"] = c.key_set;
            FakeDaemon::reply(fd, request, reply);
          } else if (method == "settings.timezones") {
            FakeDaemon::reply(fd, request, c.zones);
          } else if (method == "settings.api_key") {
            FakeDaemon::reply(fd, request, c.key_reply);
          } else {
            FakeDaemon::refuse(fd, request, -32601, "no method " + method);
          }
        },
        options);
    expect_passed(page.run);
    EXPECT_EQ(page.calls("settings.api_key").size(), c.key_set ? 1u : 0u);
    // The current section's tab has a frame of the colour (some 350 pixels); the box adds
    // about a thousand of its own, where a box without its swatch adds none.
    EXPECT_GT(testing::png_pixels_of(dir / "shot.png", {0x12, 0x3a, 0xbc}), 800u);
  }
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
