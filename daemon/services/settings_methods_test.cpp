#include "daemon/services/settings_methods.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/file_io.hpp"
#include "daemon/backends/api_key.hpp"
#include "daemon/registry/testing/registry_test_util.hpp"
#include "daemon/services/timezones.hpp"
#include "daemon/services/testing/services_test_util.hpp"
#include "testing/test_env.hpp"

namespace wendro::daemon::services {
namespace {

namespace fs = std::filesystem;
namespace rt = registry::test;
using nlohmann::json;

using test::outcome;

class SettingsMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("ANTHROPIC_API_KEY");
    state = test::state_over(user, stock, tmp / "data");
  }
  wendro::testing::TempDir tmp;
  std::string user = tmp / "user", stock = tmp / "stock";
  core::StatePtr state;
};

TEST_F(SettingsMethods, ApiKey) {
  EXPECT_EQ(outcome(set_api_key(*state, {{"key", "  sk-ant-123  "}})),
            R"(ok {"api_key_set":true,"backend":"fake"})");
  EXPECT_EQ(backends::read_api_key(state->data_path), "sk-ant-123");
  struct Case {
    const char* name;
    std::string key;
  };
  const Case refused[] = {{"513 characters", std::string(513, 'k')},
                          {"space inside", "sk ant"},
                          {"control character", "sk\x01x"},
                          {"not ASCII", "sk-\xc3\xa9"}};
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(set_api_key(*state, {{"key", c.key}})),
              "-32602 that doesn't look like an API key");
    EXPECT_EQ(backends::read_api_key(state->data_path), "sk-ant-123");
  }
  EXPECT_EQ(outcome(set_api_key(*state, {{"key", std::string(512, 'k')}})).substr(0, 3), "ok ");
  EXPECT_EQ(outcome(set_api_key(*state, {{"key", "   "}})),
            R"(ok {"api_key_set":false,"backend":"fake"})");
  EXPECT_FALSE(backends::read_api_key(state->data_path));
}

TEST_F(SettingsMethods, SettingsSetAndGet) {
  for (const json& params : {json::object(), json{{"settings", nullptr}}}) {
    std::string got = outcome(settings_set(*state, params));
    EXPECT_EQ(got.substr(0, 24), "-32602 invalid settings:") << got;
  }
  EXPECT_EQ(outcome(settings_set(*state, {{"settings", {{"lock_after_minutes", 2000}}}})),
            "-32602 idle times must be at most a day");
  auto set = settings_set(*state, {{"settings", {{"do_not_disturb", true}}}});
  ASSERT_TRUE(set) << outcome(set);
  EXPECT_EQ(set.value()["do_not_disturb"], true);
  json view = settings_get(*state);
  EXPECT_EQ(view["settings"]["do_not_disturb"], true);
  EXPECT_EQ(view["defaults"], (json{{"effort", "low"}, {"model", "fake"}}));
  EXPECT_EQ(view["backend"], "fake");
  EXPECT_EQ(view["backend_mode"], "fake");
  EXPECT_EQ(view["api_key_set"], false);
  for (const char* member : {"live", "updates", "claude", "usage"}) {
    EXPECT_TRUE(view.contains(member)) << member;
  }
}

TEST_F(SettingsMethods, DeleteApp) {
  rt::write_package(user + "/notes", "notes", "Notes", "1.0.0");
  rt::write_package(stock + "/files", "files", "Files", "1.0.0");
  fs::create_directories(tmp / "data/data/notes");
  EXPECT_EQ(outcome(delete_app(state, "ghost")), "-32001 no app ghost");
  EXPECT_EQ(outcome(delete_app(state, "files")),
            "-32009 Files is built in: it can be reset, not deleted");

  core::lock_state(*state)->hosts["tok"] = core::HostEntry{core::HostKind::app(), "notes", "", "", false};
  EXPECT_EQ(outcome(delete_app(state, "notes")), "-32602 Close Notes first");
  core::lock_state(*state)->hosts.clear();

  core::Job job;
  job.id = 1;
  job.app_id = "notes";
  job.state = core::JobState::kTesting;
  core::lock_state(*state)->jobs[1] = job;
  EXPECT_EQ(outcome(delete_app(state, "notes")), "-32602 Notes is being changed right now");
  core::lock_state(*state)->jobs[1].state = core::JobState::kDone;

  EXPECT_TRUE(fs::exists(user + "/notes"));
  EXPECT_EQ(outcome(delete_app(state, "notes")), R"(ok {"deleted":"notes"})");
  EXPECT_FALSE(fs::exists(user + "/notes"));
  EXPECT_FALSE(fs::exists(tmp / "data/data/notes"));
}

class TimeZones : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bin);
    std::string script =
        "#!/bin/sh\n"
        "echo \"$@\" >> '" + log + "'\n"
        "case \"$1\" in\n"
        "  show) printf '  Europe/Berlin \\n' ;;\n"
        "  list-timezones) printf 'Africa/Abidjan\\r\\nEurope/Berlin\\nUTC' ;;\n"
        "  set-timezone) echo ' not allowed ' >&2; exit 1 ;;\n"
        "esac\n";
    ASSERT_TRUE(base::write_file_atomic(bin + "/timedatectl", script));
    ::chmod((bin + "/timedatectl").c_str(), 0755);
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin + ":" + old_path).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", old_path.c_str(), 1); }

  std::string calls() {
    auto text = base::read_file(log);
    return text ? *text : "";
  }

  wendro::testing::TempDir tmp;
  std::string bin = tmp / "bin", log = tmp / "argv.log", old_path;
};

TEST_F(TimeZones, ListAndSetThroughThePath) {
  EXPECT_EQ(list_timezones().dump(),
            R"({"current":"Europe/Berlin","zones":["Africa/Abidjan","Europe/Berlin","UTC"]})");
  EXPECT_EQ(calls(), "show -p Timezone --value\nlist-timezones\n");

  EXPECT_EQ(outcome(set_timezone("Mars/Base")), "-32602 unknown time zone Mars/Base");
  EXPECT_EQ(outcome(set_timezone("Europe/Berl")), "-32602 unknown time zone Europe/Berl");
  EXPECT_EQ(calls().find("set-timezone"), std::string::npos);

  EXPECT_EQ(outcome(set_timezone("UTC")), "-32007 couldn't set the time zone: not allowed");
  EXPECT_NE(calls().find("set-timezone UTC\n"), std::string::npos);
}

TEST_F(TimeZones, MissingProgramGivesEmptyLists) {
  ::setenv("PATH", (tmp / "nothing").c_str(), 1);
  EXPECT_EQ(list_timezones().dump(), R"({"current":"","zones":[]})");
  EXPECT_EQ(outcome(set_timezone("UTC")), "-32602 unknown time zone UTC");
}

TEST(RealTimedatectl, ShowAndListHaveTheirShape) {
  // Without systemd both are empty; with it the list holds the current zone.
  nlohmann::json zones = list_timezones();
  std::string current = zones["current"];
  if (current.empty()) GTEST_SKIP() << "no time zone service here";
  bool listed = false;
  for (const auto& zone : zones["zones"]) listed = listed || zone == current;
  EXPECT_TRUE(listed) << zones.dump();
}

}  // namespace
}  // namespace wendro::daemon::services
