#include "daemon/jobs/job_table.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "daemon/core/event.hpp"
#include "testing/test_env.hpp"

namespace wendro::daemon::jobs {
namespace {

class JobTableTest : public ::testing::Test {
 protected:
  JobTableTest()
      : state_(core::new_state({}, dir_ / "apps", dir_.path(), dir_ / "prompts", "/h", {"/s", "/c"},
                               backends::Backend{backends::FakeBackend{}})),
        events_(core::EventBus::subscribe(state_->events, io_.get_executor())) {}

  /// The jobs of the events sent so far, in order.
  std::vector<core::Job> sent() {
    std::vector<core::Job> out;
    while (auto r = events_->try_next()) {
      auto* event = std::get_if<std::shared_ptr<const core::Event>>(&*r);
      if (!event) break;
      if (auto* job = std::get_if<core::JobEvent>(event->get())) out.push_back(job->job);
    }
    return out;
  }

  std::uint64_t admit(const std::string& app) {
    auto a = start_job(*state_, app, core::JobKind::kCreate, "r " + app, std::nullopt, std::nullopt);
    EXPECT_TRUE(a.ok());
    EXPECT_TRUE(a->token.has_value());
    return a->id;
  }

  wendro::testing::TempDir dir_;
  asio::io_context io_;
  core::StatePtr state_;
  std::unique_ptr<core::EventBus::Receiver> events_;
};

TEST_F(JobTableTest, AdmissionLimits) {
  EXPECT_EQ(admit("a"), 1u);
  auto same = start_job(*state_, "a", core::JobKind::kImprove, "x", std::string("A"), std::string("1"));
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(same->token.has_value());
  EXPECT_EQ(same->id, 1u);
  EXPECT_EQ(admit("b"), 2u);
  auto third = start_job(*state_, "c", core::JobKind::kCreate, "c", std::nullopt, std::nullopt);
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error(), proto::rpc_error(-32004, "2 apps are already being created or changed; wait or cancel one"));
  EXPECT_TRUE(sent().empty());  // admission sends nothing
  update_job(*state_, 1, change::Cancelled{});
  EXPECT_EQ(admit("c"), 3u);  // a refused request took no id
}

TEST_F(JobTableTest, UpdatesAndCancel) {
  std::uint64_t id = admit("a");
  update_job(*state_, id, change::Progress{10, std::string("Alpha"), {"x"}, std::string("y")});
  update_job(*state_, id, change::Progress{20, std::nullopt, {"x", "y"}, std::nullopt});
  EXPECT_EQ(cancel_job(*state_, id).ok(), true);
  EXPECT_EQ(cancel_job(*state_, id).ok(), true);  // twice succeeds twice
  update_job(*state_, id, change::Failed{backends::ModelError::other("boom")});
  update_job(*state_, id, change::DoneWithMessage{"late"});  // finished: ignored for elapsed
  std::vector<core::Job> jobs = sent();
  ASSERT_EQ(jobs.size(), 4u);
  EXPECT_EQ(jobs[0].name, "Alpha");
  EXPECT_EQ(jobs[0].current_file, "y");
  EXPECT_EQ(jobs[1].name, "Alpha");  // a progress without a name keeps it
  EXPECT_EQ(jobs[1].chars, 20u);
  EXPECT_EQ(jobs[1].current_file, std::nullopt);
  EXPECT_EQ(jobs[2].state, core::JobState::kFailed);
  EXPECT_EQ(jobs[2].message, "boom");
  EXPECT_EQ(jobs[3].elapsed_ms, jobs[2].elapsed_ms);
  auto gone = cancel_job(*state_, id);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), proto::rpc_error(-32005, "no running job 1"));
  update_job(*state_, 99, change::NoChange{});
  EXPECT_TRUE(sent().empty());
}

TEST_F(JobTableTest, PruneKeepsTenHighestFinished) {
  std::uint64_t low = admit("low");  // finishes last, yet has the lowest id
  for (int i = 0; i < 10; ++i) {
    std::uint64_t id = admit("app" + std::to_string(i));
    update_job(*state_, id, change::Cancelled{});
  }
  sent();
  update_job(*state_, low, change::Cancelled{});
  std::vector<core::Job> jobs = sent();
  ASSERT_EQ(jobs.size(), 1u);  // its final event is still sent
  EXPECT_EQ(jobs[0].id, low);
  auto inner = core::lock_state(*state_);
  EXPECT_EQ(inner->jobs.size(), 10u);
  EXPECT_FALSE(inner->jobs.contains(low));
}

TEST_F(JobTableTest, UsageGate) {
  struct Case {
    const char* name;
    double pause_above;
    nlohmann::json limits;
    std::string message;  // empty: passes
  };
  const std::vector<Case> cases = {
      {"disabled", 1.0, {{"unifiedWindows", {{"five_hour", {{"utilization", 5}}}}}}, ""},
      {"no limits", 0.5, nullptr, ""},
      {"below", 0.98, {{"unifiedWindows", {{"five_hour", {{"utilization", 0.5}}}}}}, ""},
      {"five hour", 0.98, {{"unifiedWindows", {{"five_hour", {{"utilization", 0.991}}}}}},
       "paused: 5-hour plan usage is 99% (Settings pauses new apps at 98%)"},
      {"weekly", 0.5, {{"unifiedWindows", {{"seven_day", {{"utilization", 1}}}}}},
       "paused: weekly plan usage is 100% (Settings pauses new apps at 50%)"},
      {"zero refuses any window", 0.0, {{"unifiedWindows", {{"other", nlohmann::json::object()}}}},
       "paused: other plan usage is 0% (Settings pauses new apps at 0%)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto inner = core::lock_state(*state_);
      inner->settings.pause_above = c.pause_above;
      if (c.limits.is_null()) {
        inner->usage.limits.reset();
      } else {
        inner->usage.limits = c.limits;
      }
    }
    auto gate = usage_gate(*state_);
    if (c.message.empty()) {
      EXPECT_FALSE(gate.has_value());
    } else {
      ASSERT_TRUE(gate.has_value());
      EXPECT_EQ(*gate, proto::rpc_error(-32008, c.message));
    }
  }
}

}  // namespace
}  // namespace wendro::daemon::jobs
