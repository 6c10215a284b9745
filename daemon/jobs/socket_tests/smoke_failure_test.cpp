// The smoke run's own failure paths, through the real daemon on its socket, with a stand-in
// host in the real sandbox under the real headless cage, as the unprivileged test user. Each
// refuses the version, and nothing of the job is left running or on disk.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "daemon/jobs/socket_tests/job_test_util.hpp"

namespace wendro::daemon::testing {
namespace {

namespace fs = std::filesystem;

// The limit of the host under test, shortened from its 60 s for these tests. The stand-in
// ends within a second or two of its start in every case but the hanging one.
constexpr const char* kLimit = "WENDRO_TEST_SMOKE_LIMIT_MS=8000";

TEST_F(StandInHostTest, FailurePathsOfTheSmokeRun) {
  start({kLimit});
  struct Case {
    const char* name;
    std::string told;
    bool stale_report;  ///< a passing report from an earlier run waits in the work folder
    std::string message;
  };
  const std::string no_report =
      "Smoke test: the app didn't start under test (no report; see wendrod's log)";
  const Case cases[] = {
      {"a host past the limit is ended", "hang", false, "Smoke test: the smoke test timed out"},
      {"a host that exits without a report", "no-report", false, no_report},
      {"an old report is removed before the host starts", "no-report", true, no_report},
      {"a report over 1 MiB", "big-report", false,
       "Smoke test: bad smoke report: larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string before = git(app_, {"rev-parse", "user"});
    // Job ids follow each other; the next change job's work folder is known in advance.
    std::uint64_t next = 1;
    nlohmann::json listed_jobs = d_.call(As::kShell, "jobs.list")["result"];
    for (const auto& listed : listed_jobs) {
      next = std::max(next, listed["id"].get<std::uint64_t>() + 1);
    }
    if (c.stale_report) {
      fs::create_directories(work_folder(next) + "/smoke");
      ASSERT_TRUE(base::write_file_atomic(work_folder(next) + "/smoke/smoke-report.json",
                                          R"({"ok":true,"errors":[],"failures":[]})"));
    }
    std::uint64_t job = mutate("improve", "");
    ASSERT_EQ(job, next);
    tell_stand_in(job, c.told);
    nlohmann::json end = wait_for_job(d_, job, {"rejected", "failed", "preview", "done"});
    EXPECT_EQ(end["state"], "rejected") << end.dump() << d_.log();
    EXPECT_EQ(end["message"], c.message) << d_.log();
    if (end["state"] == "preview") {
      d_.call(As::kShell, "jobs.cancel", {{"id", job}});
      wait_for_job(d_, job, {"cancelled"});
    }
    EXPECT_EQ(git(app_, {"rev-parse", "user"}), before);
    expect_clean(job);
  }
}

}  // namespace
}  // namespace wendro::daemon::testing
