// jobs.cancel while a change job runs its checks, through the real daemon on its socket with a
// stand-in host in the real sandbox under the real headless cage, as the unprivileged test
// user. The checks do not look at the cancel: it takes effect where the job waits for the
// user's decision, and nothing of the job is left behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "daemon/jobs/socket_tests/job_test_util.hpp"

namespace wendro::daemon::testing {
namespace {

namespace fs = std::filesystem;

/// The states that `job` events of job `id` went through, in order, up to a finished one.
std::vector<std::string> states_seen(RawClient& events, std::uint64_t id) {
  std::vector<std::string> states;
  while (auto line = events.read_line(std::chrono::seconds(60))) {
    nlohmann::json event = nlohmann::json::parse(*line, nullptr, false);
    if (!event.is_object() || event.value("method", "") != "event") continue;
    const nlohmann::json& params = event["params"];
    if (params.value("type", "") != "job" || params["job"]["id"] != id) continue;
    std::string state = params["job"]["state"];
    if (states.empty() || states.back() != state) states.push_back(state);
    if (state == "done" || state == "failed" || state == "cancelled" || state == "rejected") break;
  }
  return states;
}

TEST_F(StandInHostTest, CancelDuringTheChecksTakesEffectAtTheDecision) {
  start();
  RawClient events(d_.socket());
  ASSERT_TRUE(events.connected());
  events.write(R"({"jsonrpc":"2.0","id":1,"method":"events.subscribe"})" "\n");
  struct Case {
    const char* name;
    std::string told;
    std::vector<std::string> states;
    nlohmann::json message;
  };
  const Case cases[] = {
      {"a passing version opens its preview, which is ended at once", "pass",
       {"running", "testing", "preview", "cancelled"}, "Cancelled"},
      {"a failing version is turned down", "fail", {"running", "testing", "rejected"},
       "Smoke test: the stand-in failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before = git(app_, {"rev-parse", "user"});
    std::uint64_t job = mutate("improve", "");
    ASSERT_EQ(wait_for_job(d_, job, {"testing"})["state"], "testing");
    // The stand-in holds its report back until it is told, so the cancel comes mid-check.
    EXPECT_EQ(d_.call(As::kShell, "jobs.cancel", {{"id", job}})["result"], true);
    tell_stand_in(job, c.told);
    EXPECT_EQ(states_seen(events, job), c.states);
    nlohmann::json end = wait_for_job(d_, job, {"cancelled", "rejected", "failed", "done"});
    EXPECT_EQ(end.value("message", nlohmann::json()), c.message) << end.dump();
    EXPECT_EQ(git(app_, {"rev-parse", "user"}), before);
    expect_clean(job);
  }
}

// A stock rebuild has no decision to wait for: a cancel during its checks changes nothing.
TEST_F(StandInHostTest, CancelDuringTheChecksOfAStockRebuildIsIgnored) {
  write_stock_pad("1.0", "black");
  start({}, false);
  // The user's own change to the stock app.
  accept_change("improve", "");
  d_.stop();
  write_stock_pad("1.1", "navy");
  d_.start();
  ASSERT_TRUE(d_.wait_for_log("re-apply changes on new stock pad")) << d_.log();
  ASSERT_EQ(wait_for_job(d_, 1, {"testing"})["state"], "testing");
  EXPECT_EQ(d_.call(As::kShell, "jobs.cancel", {{"id", 1}})["result"], true);
  tell_stand_in(1, "pass");
  nlohmann::json rebuilt = wait_for_job(d_, 1, {"done", "failed", "rejected", "cancelled"});
  EXPECT_EQ(rebuilt["state"], "done") << rebuilt.dump() << d_.log();
  EXPECT_TRUE(
      d_.wait_for_log("rebuilt on new stock; previous version kept as backup/before-regen-"));
  expect_clean(1);
}

}  // namespace
}  // namespace wendro::daemon::testing
