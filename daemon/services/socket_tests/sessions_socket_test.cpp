// App sessions over the real socket: `host.hello` on entries of the test host table, then the
// SDK's rules for every kind of window and app.

#include <filesystem>

#include <gtest/gtest.h>

#include "base/file_io.hpp"
#include "daemon/core/socket_tests/daemon_fixture.hpp"

namespace wendro::daemon::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string request(const std::string& method, const json& params, int id) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump();
}

// "ok" or the error code.
std::string code_of(const std::string& line) {
  json reply = json::parse(line, nullptr, false);
  if (reply.is_discarded()) return "unreadable";
  if (reply.contains("result")) return "ok";
  return std::to_string(reply["error"]["code"].get<long long>());
}

void write_package(const std::string& dir, const std::string& id, const std::string& extra) {
  fs::create_directories(dir + "/src");
  EXPECT_TRUE(base::write_file_atomic(dir + "/manifest.toml", "id = \"" + id + "\"\nname = \"" + id +
                                                                  "\"\nversion = \"1.0.0\"\n" + extra));
  EXPECT_TRUE(base::write_file_atomic(dir + "/src/index.html", "<p>x</p>"));
}

class Sessions : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string packages = daemon.root() + "/packages";
    write_package(packages + "/notes", "notes", "");
    write_package(packages + "/settings", "settings", "[permissions]\nsystem = true\n");
    write_package(packages + "/files", "files", "[permissions]\nfiles = \"documents\"\n");
    write_package(packages + "/sneaky", "sneaky", "[permissions]\nsystem = true\nfiles = \"documents\"\n");
    auto entry = [&](const std::string& id, const std::string& kind, bool builtin) {
      return json{{"app_id", id}, {"kind", kind}, {"builtin", builtin},
                  {"package_dir", packages + "/" + id},
                  {"data_folder", daemon.root() + "/xdg/wendro/data/" + id}};
    };
    json table = {{"plain", entry("notes", "app", false)},
                  {"test", entry("notes", "test", false)},
                  {"preview", entry("notes", "preview", false)},
                  {"settings", entry("settings", "app", true)},
                  {"settings-test", entry("settings", "test", true)},
                  {"files", entry("files", "app", true)},
                  {"files-preview", entry("files", "preview", true)},
                  {"sneaky", entry("sneaky", "app", false)},
                  {"viewer", entry("viewer", "app", false)}};
    std::string path = daemon.root() + "/hosts.json";
    ASSERT_TRUE(base::write_file_atomic(path, table.dump()));
    // A user's app that opens text files, where the registry finds it.
    std::string user_apps = daemon.data_dir() + "/apps";
    write_package(user_apps + "/viewer", "viewer",
                  "file_types = [\"text/plain\"]\nintents = [\"open\"]\n");
    write_package(packages + "/viewer", "viewer", "");
    daemon.add_env("WENDRO_APPS_PATH=" + user_apps);
    daemon.add_env("WENDRO_SANDBOX=0");
    daemon.add_env("WENDRO_TEST_HOST_TABLE=" + path);
    daemon.add_env("WENDRO_DOCUMENTS=" + daemon.root() + "/Documents");
    fs::create_directories(daemon.root() + "/Documents");
    ASSERT_TRUE(base::write_file_atomic(daemon.root() + "/Documents/a.txt", "A"));
    daemon.start();
    ASSERT_TRUE(daemon.running()) << daemon.log();
  }

  /// The reply codes of the calls, made on one connection after `host.hello` with `token`.
  std::string codes(const std::string& token, const std::vector<std::pair<std::string, json>>& calls) {
    std::vector<std::string> lines = {request("host.hello", {{"token", token}}, 0)};
    for (std::size_t i = 0; i < calls.size(); ++i) {
      lines.push_back(request(calls[i].first, calls[i].second, static_cast<int>(i) + 1));
    }
    auto replies = daemon.send(As::kOther, lines, static_cast<int>(lines.size()));
    std::string out;
    for (const std::string& reply : replies) out += (out.empty() ? "" : " ") + code_of(reply);
    return out;
  }

  Daemon daemon;
};

TEST_F(Sessions, AccessTable) {
  const std::vector<std::pair<std::string, json>> calls = {
      {"storage.get", {{"key", "k"}}},
      {"files.list", json::object()},
      {"theme.get", json::object()},
      {"notify", {{"title", "hi"}}},
      {"documents.list", json::object()},
      {"documents.read", {{"path", "a.txt"}}},
      {"intents.open", {{"path", "a.txt"}}},
      {"settings.get", json::object()},
      {"settings.set", json::object()},
      {"settings.displays_keep", json::object()},
      {"settings.delete_app", {{"id", "ghost"}}},
  };
  struct Case {
    const char* token;
    const char* codes;  // host.hello, then each call
  };
  const Case cases[] = {
      {"plain", "ok ok ok ok ok -32007 -32007 -32007 -32007 -32007 -32007 -32007"},
      {"test", "ok ok ok ok -32007 -32007 -32007 -32007 -32007 -32007 -32007 -32007"},
      {"preview", "ok ok ok ok -32007 -32007 -32007 -32007 -32007 -32007 -32007 -32007"},
      {"settings", "ok ok ok ok ok -32007 -32007 -32007 ok -32602 -32602 -32001"},
      {"settings-test", "ok ok ok ok -32007 -32007 -32007 -32007 ok -32007 -32007 -32007"},
      {"files", "ok ok ok ok ok ok ok ok -32007 -32007 -32007 -32007"},
      {"files-preview", "ok ok ok ok -32007 -32007 -32007 -32007 -32007 -32007 -32007 -32007"},
      // Not built in: neither the system right nor Documents count.
      {"sneaky", "ok ok ok ok ok -32007 -32007 -32007 -32007 -32007 -32007 -32007"},
      {"unknown", "-32007 -32007 -32007 -32007 -32007 -32007 -32007 -32007 -32007 -32007 -32007 -32007"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(codes(c.token, calls), c.codes);
  }
}

TEST_F(Sessions, OpeningADocumentGivesTheChosenAppThatDocumentOnly) {
  ASSERT_TRUE(base::write_file_atomic(daemon.root() + "/Documents/b.txt", "B"));
  const std::vector<std::pair<std::string, json>> reads = {
      {"documents.read", {{"path", "a.txt"}}}, {"documents.read", {{"path", "b.txt"}}}};
  EXPECT_EQ(codes("viewer", reads), "ok -32007 -32007");
  auto opened = daemon.send(As::kOther,
                            {request("host.hello", {{"token", "files"}}, 0),
                             request("intents.handlers", {{"path", "a.txt"}}, 1),
                             request("intents.open", {{"path", "a.txt"}, {"app", "viewer"}}, 2)},
                            3);
  ASSERT_EQ(opened.size(), 3u);
  EXPECT_EQ(json::parse(opened[1])["result"].dump(), R"([{"id":"viewer","name":"viewer"}])");
  json launched = json::parse(opened[2]);
  ASSERT_TRUE(launched.contains("result")) << launched.dump();
  EXPECT_EQ(launched["result"]["id"], "viewer");
  EXPECT_TRUE(daemon.wait_for_log("launched viewer"));
  EXPECT_EQ(codes("viewer", reads), "ok ok -32007");
}

TEST_F(Sessions, HelloReplyAndData) {
  auto replies = daemon.send(
      As::kOther,
      {request("host.hello", {{"token", "plain"}}, 0),
       request("storage.set", {{"key", "k"}, {"value", {{"b", 1}, {"a", 2}}}}, 1),
       request("storage.get", {{"key", "k"}}, 2)},
      3);
  ASSERT_EQ(replies.size(), 3u);
  json hello = json::parse(replies[0]);
  EXPECT_EQ(hello["result"]["app_id"], "notes");
  EXPECT_EQ(hello["result"]["builtin"], false);
  EXPECT_EQ(hello["result"]["grants"], (json{{"clipboard", false}, {"network", json::array()}}));
  EXPECT_EQ(json::parse(replies[2])["result"].dump(), R"({"a":2,"b":1})");
  EXPECT_TRUE(fs::exists(daemon.root() + "/xdg/wendro/data/notes/app.sqlite"));
}

}  // namespace
}  // namespace wendro::daemon::testing
