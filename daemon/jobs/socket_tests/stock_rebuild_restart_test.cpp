// A stock update that conflicts with the user's change, with the daemon stopped while the
// rebuild runs its checks: the next start takes the update up again until the user's version
// is on it, and the rebuilt version still carries the user's own words. Through the real
// daemon on its socket, with a stand-in host in the real sandbox under the real headless cage,
// as the unprivileged test user.

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "daemon/jobs/socket_tests/job_test_util.hpp"

namespace wendro::daemon::testing {
namespace {

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(StandInHostTest, AStockRebuildCutShortIsTakenUpAgainAtTheNextStart) {
  write_stock_pad("1.0", "black");
  start({}, false);

  // The user's own change, in their words.
  accept_change("change", "make the headings larger");
  std::string users_version = git(app_, {"rev-parse", "user"});
  d_.stop();

  // The new stock version touches the line the user's change sits beside: a conflict.
  write_stock_pad("1.1", "navy");
  d_.start();
  ASSERT_EQ(wait_for_job(d_, 1, {"testing", "failed", "rejected"})["state"], "testing")
      << d_.log();
  // Stopped (a log-out) while the rebuild's smoke test runs.
  d_.signal(SIGTERM);
  auto stopped = d_.wait_within(std::chrono::seconds(60));
  ASSERT_TRUE(stopped) << d_.log();
  EXPECT_TRUE(stopped->success()) << stopped->describe();
  EXPECT_EQ(git(app_, {"rev-parse", "user"}), users_version);
  EXPECT_NE(git(app_, {"show", "stock:manifest.toml"}).find("\"1.1\""), std::string::npos);
  EXPECT_EQ(git(app_, {"rev-list", "--count", "user..stock"}), "1\n");
  expect_clean(1);

  // The next start takes the same stock version up again.
  d_.start();
  ASSERT_EQ(count_of(d_.log(), "re-apply changes on new stock pad"), 2u) << d_.log();
  tell_stand_in(1, "pass");
  nlohmann::json rebuilt = wait_for_job(d_, 1, {"done", "failed", "rejected", "cancelled"});
  ASSERT_EQ(rebuilt["state"], "done") << rebuilt.dump() << d_.log();
  EXPECT_EQ(rebuilt["request"], "re-apply changes on new stock");
  // The version after the stock one, as a replay of the user's change onto it would give.
  EXPECT_EQ(rebuilt["new_version"], "1.2");
  expect_clean(1);

  // History shows the user's words for the rebuilt version, and its intent-log entry keeps
  // them, so the next rebuild is given them too.
  nlohmann::json history = d_.call(As::kShell, "apps.history", {{"id", "pad"}})["result"];
  ASSERT_TRUE(history.is_array() && !history.empty()) << history.dump();
  EXPECT_EQ(history[0]["request"], "change: make the headings larger") << history.dump();
  EXPECT_EQ(history[0]["version"], "1.2");
  std::string intent = git(app_, {"show", "user:INTENT.md"});
  EXPECT_NE(intent.find("## 1.2 (re-apply changes on new stock)\n"
                        "Request: change: make the headings larger\n"),
            std::string::npos)
      << intent;
  EXPECT_EQ(git(app_, {"rev-list", "--count", "user..stock"}), "0\n") << "user is not on stock";
  EXPECT_EQ(git(app_, {"rev-parse", "--verify", "-q", "backup/before-regen-1"}), users_version);

  // Done: a later start has nothing more to do for this stock version.
  d_.stop();
  d_.start();
  EXPECT_EQ(count_of(d_.log(), "re-apply changes on new stock pad"), 2u) << d_.log();
  EXPECT_EQ(d_.call(As::kShell, "jobs.list")["result"], nlohmann::json::array());
}

}  // namespace
}  // namespace wendro::daemon::testing
