// The app services through the real daemon: its socket, its caller classes, its files.

#include <gtest/gtest.h>

#include "base/file_io.hpp"
#include "daemon/core/socket_tests/daemon_fixture.hpp"

namespace wendro::daemon::testing {
namespace {

using nlohmann::json;

std::string outcome(const json& reply) {
  if (reply.is_discarded() || reply.is_null()) return "no reply";
  if (reply.contains("result")) return "ok " + reply["result"].dump();
  return std::to_string(reply["error"]["code"].get<long long>()) + " " +
         reply["error"]["message"].get<std::string>();
}

class ServicesOverSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon.start();
    ASSERT_TRUE(daemon.running()) << daemon.log();
  }
  Daemon daemon;
};

TEST_F(ServicesOverSocket, CallerRules) {
  struct Case {
    As who;
    const char* method;
    json params;
    std::string starts;
  };
  const std::string need_hello = "-32007 app methods need host.hello first";
  const Case cases[] = {
      {As::kShell, "storage.get", {{"key", "k"}}, need_hello},
      {As::kFrame, "files.list", json::object(), need_hello},
      {As::kOther, "documents.list", json::object(), need_hello},
      {As::kShell, "settings.displays", json::object(), need_hello},
      {As::kOther, "host.hello", {{"token", 5}}, "-32007 unknown host token"},
      {As::kShell, "host.hello", {{"token", "nope"}}, "-32007 unknown host token"},
      {As::kShell, "permissions.decide", {{"id", 7}, {"allow", true}}, "-32005 no permission prompt 7"},
      {As::kShell, "settings.get", nullptr, "ok {\"api_key_set\":false,\"backend\":\"fake\""},
      {As::kShell, "backend.api_key", {{"key", "a b"}}, "-32602 that doesn't look like an API key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    std::string got = outcome(daemon.call(c.who, c.method, c.params));
    EXPECT_EQ(got.substr(0, c.starts.size()), c.starts) << got;
  }
}

TEST_F(ServicesOverSocket, ApiKeyIsStoredAndRemoved) {
  EXPECT_EQ(outcome(daemon.call(As::kShell, "backend.api_key", {{"key", "  sk-test-key  "}})),
            R"(ok {"api_key_set":true,"backend":"fake"})");
  auto stored = base::read_file(daemon.data_dir() + "/api-key");
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->find("sk-test-key"), std::string::npos);
  EXPECT_TRUE(daemon.wait_for_log("API key saved"));
  EXPECT_EQ(outcome(daemon.call(As::kShell, "backend.api_key", {{"key", nullptr}})),
            R"(ok {"api_key_set":false,"backend":"fake"})");
  EXPECT_TRUE(daemon.wait_for_log("API key removed"));
}

TEST_F(ServicesOverSocket, SettingsSetFromTheShell) {
  json got = daemon.call(As::kShell, "settings.set", {{"settings", {{"do_not_disturb", true}}}});
  ASSERT_TRUE(got.contains("result")) << got.dump();
  EXPECT_EQ(got["result"]["do_not_disturb"], true);
  json view = daemon.call(As::kShell, "settings.get");
  EXPECT_EQ(view["result"]["settings"]["do_not_disturb"], true);
  EXPECT_EQ(outcome(daemon.call(As::kShell, "settings.set", json::object())).substr(0, 24),
            "-32602 invalid settings:");
}

}  // namespace
}  // namespace wendro::daemon::testing

namespace wendro::daemon::testing {
namespace {

TEST(PermissionsOverSocket, LaunchAsksAndTheShellDecides) {
  Daemon daemon;
  // A user's own app (not a stock one): its asks need the user's answer.
  std::string user_apps = daemon.data_dir() + "/apps";
  std::string app = user_apps + "/notes";
  ASSERT_TRUE(write_notes_app(app,
                              "[permissions]\nnetwork = [\"API.example.com\"]\n"
                              "clipboard = true\n"));
  daemon.add_env("WENDRO_SANDBOX=0");
  daemon.add_env("WENDRO_APPS_PATH=" + user_apps);
  daemon.start();
  ASSERT_TRUE(daemon.running()) << daemon.log();

  RawClient sub(daemon.socket());
  sub.write(R"({"jsonrpc":"2.0","id":1,"method":"events.subscribe"})"
            "\n");
  // The subscription's reply and snapshots come first; what follows are the events.
  auto next_event = [&](const std::string& type) {
    for (int i = 0; i < 20; ++i) {
      auto line = sub.read_line();
      if (!line) return json();
      json message = json::parse(*line, nullptr, false);
      if (message.contains("params") && message["params"].value("type", "") == type) {
        return message["params"];
      }
    }
    return json();
  };

  json launched = daemon.call(As::kShell, "apps.launch", {{"id", "notes"}});
  if (!launched.contains("result")) GTEST_SKIP() << "no window can start here: " << launched.dump();
  json asked = next_event("permission.request");
  ASSERT_FALSE(asked.is_null()) << daemon.log();
  std::string text = asked.dump();
  EXPECT_NE(text.find("api.example.com"), std::string::npos) << text;
  EXPECT_TRUE(daemon.wait_for_log("notes: asking for [\"api.example.com\"] + clipboard"));

  json decided = daemon.call(As::kShell, "permissions.decide", {{"id", 1}, {"allow", true}});
  ASSERT_TRUE(decided.contains("result")) << decided.dump();
  EXPECT_EQ(decided["result"], (json{{"clipboard", true}, {"network", {"api.example.com"}}}));
  EXPECT_FALSE(next_event("permission.closed").is_null());
  json changed = next_event("grants.changed");
  ASSERT_FALSE(changed.is_null());
  EXPECT_NE(changed.dump().find("notes"), std::string::npos);
  auto saved = base::read_file(daemon.data_dir() + "/grants.json");
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->find("\"api.example.com\""), std::string::npos);
  EXPECT_EQ(outcome(daemon.call(As::kOther, "permissions.decide", {{"id", 1}, {"allow", true}})).substr(0, 6),
            "-32003");
}

}  // namespace
}  // namespace wendro::daemon::testing
