// Change jobs through the real daemon on its socket, on the fake backend, with the real smoke
// test: wendro-host --test in bwrap under headless cage, as the unprivileged test user.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <thread>

#include <stdlib.h>

#include "base/child_process.hpp"
#include "daemon/core/socket_tests/daemon_fixture.hpp"
#include "daemon/jobs/socket_tests/job_test_util.hpp"

namespace wendro::daemon::testing {
namespace {

namespace fs = std::filesystem;

// Drives changes to an installed app through a running daemon: a test asks for a change, polls the
// job until it reaches a state of interest, decides on it, and compares the app's git repository
// with what it was before. The fixture starts a daemon and creates the app "pad" as job 1, so its
// tests begin with a finished app on branch `user`. That branch moves when a preview is accepted
// and has to stay put after a refusal, a rejection or a restart. The stock test sets up its own
// daemon, because it needs a stock app and two runs over it.
class ChangeJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d_.add_env("WENDRO_PROMPTS_DIR=" + wendro::testing::source_dir() + "/prompts");
    d_.add_env("WENDRO_FAKE_DELAY_MS=0");
    d_.add_env("WENDRO_APPS_PATH=" + d_.data_dir() + "/apps:" + d_.root() + "/apps");
    d_.add_env("WENDRO_HOST_BIN=" + wendro::testing::program("wendro-host"));
    // A runtime folder below /tmp, as the test user's is: the smoke test's display must stay
    // visible under the sandbox's fresh /tmp.
    char runtime[] = "/tmp/wendro-jobs-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable array; `runtime_` keeps
    // a copy for TearDown.
    ASSERT_NE(::mkdtemp(runtime), nullptr);
    runtime_ = runtime;
    d_.add_env("XDG_RUNTIME_DIR=" + runtime_);
    d_.start();
    nlohmann::json r = d_.call(As::kShell, "apps.generate", {{"request", "pad"}});
    ASSERT_EQ(r["result"]["job"], 1) << r.dump();
    // Waiting for "failed" as well lets a broken creation end the wait at once with a wrong state,
    // instead of using up the helper's 90 s.
    ASSERT_EQ(wait_for_job(d_, 1, {"done", "failed"})["state"], "done");
    app_ = d_.data_dir() + "/apps/pad";
  }

  // Asks for a change of "pad" and gives the new job's id. The function returns a value, so it
  // can't use ASSERT: an error reply is recorded by EXPECT, then the missing "job" comes back as
  // null, which throws when the caller converts it to a number.
  nlohmann::json mutate(const std::string& kind, const std::string& text) {
    nlohmann::json r = d_.call(As::kShell, "apps.mutate", {{"id", "pad"}, {"kind", kind}, {"text", text}});
    EXPECT_TRUE(r.contains("result")) << r.dump();
    return r["result"]["job"];
  }

  // Call it once the job has been seen in an end state, since the git and folder checks look once
  // and don't wait. Job 2, for example, must leave no branch mutation/2, no worktree pad-m2 and no
  // folder staging/pad-m2, but must have a log line starting with "job 2: ".
  void expect_clean(std::uint64_t job) {
    EXPECT_EQ(git(app_, {"branch", "--list", "mutation/" + std::to_string(job)}), "");
    EXPECT_EQ(git(app_, {"worktree", "list"}).find("pad-m" + std::to_string(job)), std::string::npos);
    EXPECT_FALSE(fs::exists(d_.data_dir() + "/staging/pad-m" + std::to_string(job)));
    EXPECT_TRUE(d_.wait_for_log("job " + std::to_string(job) + ": "));
  }

  void TearDown() override {
    // gtest runs TearDown even when an ASSERT in SetUp failed, so the daemon may not have started
    // and `runtime_` may be empty. The daemon stops first because it uses the runtime folder.
    if (d_.running()) d_.stop();
    std::error_code ec;
    if (!runtime_.empty()) fs::remove_all(runtime_, ec);
  }

  std::string runtime_;
  Daemon d_;
  std::string app_;
};

TEST_F(ChangeJobTest, ImproveAcceptAndReject) {
  std::string before = git(app_, {"rev-parse", "user"});
  std::uint64_t job = mutate("improve", "");
  nlohmann::json preview = wait_for_job(d_, job, {"preview", "failed", "rejected"});
  ASSERT_EQ(preview["state"], "preview") << preview.dump() << d_.log();
  EXPECT_EQ(preview["new_version"], "1.0.1");
  EXPECT_EQ(preview["base_version"], "1.0.0");
  // A preview leaves the user's branch alone; the new version waits on the job's own branch until
  // the decision.
  EXPECT_EQ(git(app_, {"rev-parse", "user"}), before);
  EXPECT_EQ(d_.call(As::kShell, "mutation.accept", {{"id", job}})["result"], true);
  // The accept call's `true` isn't the end of the job, so the branch is read only after "done".
  nlohmann::json done = wait_for_job(d_, job, {"done", "failed"});
  EXPECT_EQ(done["state"], "done") << done.dump();
  EXPECT_NE(git(app_, {"rev-parse", "user"}), before);
  EXPECT_NE(git(app_, {"log", "-1", "--format=%B", "user"}).find("Request: improve"), std::string::npos);
  std::string intent = git(app_, {"show", "user:INTENT.md"});
  EXPECT_NE(intent.find("## 1.0.1 (improve)"), std::string::npos) << intent;
  expect_clean(job);
  // A decision counts once: the finished job refuses a second accept.
  EXPECT_EQ(d_.call(As::kShell, "mutation.accept", {{"id", job}})["error"]["code"], -32005);

  std::string accepted = git(app_, {"rev-parse", "user"});
  std::uint64_t second = mutate("change", "MARKDOWN please");
  ASSERT_EQ(wait_for_job(d_, second, {"preview", "failed", "rejected"})["state"], "preview");
  EXPECT_EQ(d_.call(As::kShell, "mutation.reject", {{"id", second}})["result"], true);
  nlohmann::json rejected = wait_for_job(d_, second, {"rejected", "failed"});
  // The accepted 1.0.1 is now the base, so the next change was offered as 1.0.2, and the message
  // names that version.
  EXPECT_EQ(rejected["message"], "You kept the current version (turned down 1.0.2)");
  EXPECT_EQ(git(app_, {"rev-parse", "user"}), accepted);
  expect_clean(second);
}

TEST_F(ChangeJobTest, ChecksRefuseBrokenVersions) {
  struct Case {
    std::string text;
    std::string prefix;
  };
  // The two texts fail at different stages: BADURL is stopped by the lint, while BREAK gets as far
  // as the smoke test. The message's prefix tells which stage refused.
  for (const Case& c : std::vector<Case>{{"BADURL", "Lint: src/index.html: loads https://"},
                                         {"BREAK", "Smoke test: "}}) {
    SCOPED_TRACE(c.text);
    std::string before = git(app_, {"rev-parse", "user"});
    std::uint64_t job = mutate("change", c.text);
    // "preview" and "done" are in the list so that a version wrongly let through ends the wait and
    // fails the state check below, rather than timing out.
    nlohmann::json end = wait_for_job(d_, job, {"rejected", "failed", "preview", "done"});
    EXPECT_EQ(end["state"], "rejected") << end.dump();
    EXPECT_TRUE(end["message"].get<std::string>().starts_with(c.prefix)) << end.dump();
    EXPECT_EQ(git(app_, {"rev-parse", "user"}), before);
    expect_clean(job);
  }
  // Cancel in preview ends the job cancelled and leaves the app as it was.
  std::uint64_t job = mutate("improve", "");
  ASSERT_EQ(wait_for_job(d_, job, {"preview", "failed", "rejected"})["state"], "preview");
  EXPECT_EQ(d_.call(As::kShell, "jobs.cancel", {{"id", job}})["result"], true);
  EXPECT_EQ(wait_for_job(d_, job, {"cancelled", "failed"})["state"], "cancelled");
  expect_clean(job);
  // A "change" needs words, and two spaces count as none; "improve" is accepted with an empty
  // text.
  nlohmann::json blank = d_.call(As::kShell, "apps.mutate", {{"id", "pad"}, {"kind", "change"}, {"text", "  "}});
  EXPECT_EQ(blank["error"]["message"], "describe the change");
  nlohmann::json missing = d_.call(As::kShell, "apps.mutate", {{"id", "nope"}, {"kind", "improve"}, {"text", ""}});
  EXPECT_EQ(missing["error"]["code"], -32001);
}

TEST_F(ChangeJobTest, RestartInPreviewForgetsTheJob) {
  std::string before = git(app_, {"rev-parse", "user"});
  std::string intent = git(app_, {"show", "user:INTENT.md"});
  std::uint64_t job = mutate("improve", "");
  ASSERT_EQ(wait_for_job(d_, job, {"preview", "failed", "rejected"})["state"], "preview");
  d_.stop();
  d_.start();
  // Jobs don't outlive the daemon: the one left in preview is gone from the list, and the checks
  // below show that its version never reached the user's branch.
  EXPECT_EQ(d_.call(As::kShell, "jobs.list")["result"], nlohmann::json::array());
  EXPECT_EQ(git(app_, {"rev-parse", "user"}), before);
  EXPECT_EQ(git(app_, {"show", "user:INTENT.md"}), intent);
  // Ids start again at 1, and a job with a stale branch of the same id still succeeds.
  std::uint64_t again = mutate("improve", "");
  EXPECT_EQ(again, 1u);
  ASSERT_EQ(wait_for_job(d_, again, {"preview", "failed", "rejected"})["state"], "preview")
      << d_.log();
  EXPECT_EQ(d_.call(As::kShell, "mutation.accept", {{"id", again}})["result"], true);
  EXPECT_EQ(wait_for_job(d_, again, {"done", "failed"})["state"], "done");
  expect_clean(again);
}

TEST_F(ChangeJobTest, ClipboardWarnsAndRepairIsAccepted) {
  std::uint64_t job = mutate("change", "CLIPBOARD");
  nlohmann::json preview = wait_for_job(d_, job, {"preview", "failed", "rejected"});
  ASSERT_EQ(preview["state"], "preview") << preview.dump();
  // Compares the whole array, so a second, unexpected warning would fail too.
  EXPECT_EQ(preview["warnings"], nlohmann::json::array({"asks for a new permission: clipboard"}));
  d_.call(As::kShell, "mutation.reject", {{"id", job}});
  wait_for_job(d_, job, {"rejected"});
  std::uint64_t runtime = mutate("change", "RUNTIME");
  ASSERT_EQ(wait_for_job(d_, runtime, {"preview", "failed", "rejected"})["state"], "preview");
  // The faulty version has to be accepted first, so that the repair starts from a page that holds
  // the error.
  d_.call(As::kShell, "mutation.accept", {{"id", runtime}});
  ASSERT_EQ(wait_for_job(d_, runtime, {"done", "failed"})["state"], "done");
  std::uint64_t repair = mutate("repair", "Error: fake runtime error");
  nlohmann::json fixed = wait_for_job(d_, repair, {"preview", "failed", "rejected"});
  ASSERT_EQ(fixed["state"], "preview") << fixed.dump();
  // For a repair the job shows a fixed label, not the error text that was passed in.
  EXPECT_EQ(fixed["request"], "fix a runtime error");
  d_.call(As::kShell, "mutation.accept", {{"id", repair}});
  EXPECT_EQ(wait_for_job(d_, repair, {"done", "failed"})["state"], "done");
  EXPECT_EQ(git(app_, {"show", "user:src/index.html"}).find("fake runtime error"), std::string::npos);
}

// A stock app whose new version conflicts with the user's change is rebuilt by a change job
// that takes the passing version without a preview.
TEST(StockRebuildTest, ConflictingStockUpdateIsRebuilt) {
  char runtime[] = "/tmp/wendro-jobs-XXXXXX";
  ASSERT_NE(::mkdtemp(runtime), nullptr);
  Daemon d;
  d.add_env("XDG_RUNTIME_DIR=" + std::string(runtime));
  d.add_env("WENDRO_APPS_PATH=" + d.data_dir() + "/apps:" + d.root() + "/apps");
  d.add_env("WENDRO_PROMPTS_DIR=" + wendro::testing::source_dir() + "/prompts");
  d.add_env("WENDRO_HOST_BIN=" + wendro::testing::program("wendro-host"));
  std::string stock = d.root() + "/apps/pad";
  // A failed ASSERT in here leaves only the lambda, not the test.
  auto write = [](const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
  };
  write(stock + "/manifest.toml", "id = \"pad\"\nname = \"Pad\"\nversion = \"1.0\"\n");
  write(stock + "/src/index.html",
        "<!doctype html><html><head><link rel=\"stylesheet\" href=\"style.css\">"
        "<script src=\"wendro://sdk/wendro.js\"></script></head><body><h1>Pad</h1></body></html>\n");
  write(stock + "/src/style.css", "body { color: black; }\n");
  d.start();
  nlohmann::json r = d.call(As::kShell, "apps.mutate", {{"id", "pad"}, {"kind", "improve"}, {"text", ""}});
  ASSERT_TRUE(r.contains("result")) << r.dump() << d.log();
  std::uint64_t job = r["result"]["job"];
  ASSERT_EQ(wait_for_job(d, job, {"preview", "failed", "rejected"})["state"], "preview") << d.log();
  d.call(As::kShell, "mutation.accept", {{"id", job}});
  ASSERT_EQ(wait_for_job(d, job, {"done", "failed"})["state"], "done");
  // The stock files are replaced while the daemon is down, so the second start meets the new
  // version.
  d.stop();

  write(stock + "/manifest.toml", "id = \"pad\"\nname = \"Pad\"\nversion = \"1.1\"\n");
  // The style sheet is a single line, so going from black to navy touches the same place as a
  // user's change that added styles, and the two can't simply be merged.
  write(stock + "/src/style.css", "body { color: navy; }\n");
  d.start();
  ASSERT_TRUE(d.wait_for_log("re-apply changes on new stock pad")) << d.log();
  // Job ids start at 1 again after the restart, so the rebuild the daemon began by itself is job
  // 1. The test sends no accept; "done" is therefore reached without a decision.
  nlohmann::json rebuilt = wait_for_job(d, 1, {"done", "failed", "rejected"});
  EXPECT_EQ(rebuilt["state"], "done") << rebuilt.dump() << d.log();
  EXPECT_EQ(rebuilt["request"], "re-apply changes on new stock");
  EXPECT_TRUE(d.wait_for_log("rebuilt on new stock; previous version kept as backup/before-regen-"));
  d.stop();
  std::error_code ec;
  fs::remove_all(runtime, ec);
}

}  // namespace
}  // namespace wendro::daemon::testing
