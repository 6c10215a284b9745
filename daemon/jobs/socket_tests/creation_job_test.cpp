// A creation job through the real daemon on its socket, on the fake backend.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/child_process.hpp"
#include "daemon/core/socket_tests/daemon_fixture.hpp"

namespace wendro::daemon::testing {
namespace {

namespace fs = std::filesystem;

// Creates apps by request and follows each job by polling `jobs.list` every 50 ms until it shows
// the wanted state or 120 s have passed. On a timeout the helper records a failure with the
// daemon's log and returns null, so the caller's own checks on the job fail as well. The tests
// then compare what the job reports with what is on disk: a finished app has its own folder with a
// manifest and a git repository, and an ended job leaves no staging folder. Each test starts its
// own daemon, which is why job ids can be written as plain 1 and 2.
nlohmann::json wait_for_job(const Daemon& d, std::uint64_t id, const std::string& state) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    nlohmann::json jobs = d.call(As::kShell, "jobs.list")["result"];
    for (const auto& job : jobs) {
      if (job["id"] == id && job["state"] == state) return job;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "job " << id << " never reached " << state << "; log:\n" << d.log();
  return {};
}

// Searches the whole tree below `root` for an installed app and gives "" when there is none. The
// folder's name must equal `id`, so a staging folder such as my-notes-1 doesn't count as my-notes,
// and both the manifest and the repository must be there.
std::string find_app_dir(const std::string& root, const std::string& id) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_directory() && entry.path().filename() == id &&
        fs::exists(entry.path() / "manifest.toml") && fs::exists(entry.path() / ".git")) {
      return entry.path();
    }
  }
  return {};
}

TEST(CreationJobTest, RunCreatesAndInstallsTheApp) {
  Daemon d;
  d.add_env("WENDRO_PROMPTS_DIR=" + wendro::testing::source_dir() + "/prompts");
  d.add_env("WENDRO_FAKE_DELAY_MS=0");
  // Created apps are found on the search path, as in a real session.
  d.add_env("WENDRO_APPS_PATH=" + d.data_dir() + "/apps:" + d.root() + "/apps");
  d.start();
  nlohmann::json reply = d.call(As::kShell, "apps.generate", {{"request", "  My Notes "}});
  ASSERT_TRUE(reply.contains("result")) << reply.dump();
  // The id is made from the trimmed request in lower case with a dash for the space: "  My Notes "
  // becomes my-notes.
  EXPECT_EQ(reply["result"]["app_id"], "my-notes");
  EXPECT_EQ(reply["result"]["existing"], false);
  ASSERT_EQ(reply["result"]["job"], 1);
  nlohmann::json job = wait_for_job(d, 1, "done");
  EXPECT_EQ(job["request"], "My Notes");
  EXPECT_EQ(job["message"], "A fake-mode text editor that autosaves with the SDK's storage.")
      << job.dump();
  EXPECT_FALSE(job["files"].empty());
  std::string app = find_app_dir(d.root(), "my-notes");
  ASSERT_FALSE(app.empty()) << d.log();
  EXPECT_TRUE(fs::exists(app + "/INTENT.md"));
  EXPECT_TRUE(d.wait_for_log("job 1: installed my-notes: "));
  // The staging folder is gone.
  EXPECT_FALSE(fs::exists(d.data_dir() + "/staging/my-notes-1"));

  // The same words again run the installed app instead of creating it.
  nlohmann::json again = d.call(As::kShell, "apps.generate", {{"request", "my notes"}});
  ASSERT_TRUE(again.contains("result")) << again.dump();
  EXPECT_EQ(again["result"]["existing"], true);
  // "my notes" leads to the same id as "My Notes", so the reply points at the existing app and
  // carries no job to wait for.
  EXPECT_FALSE(again["result"].contains("job"));
}

TEST(CreationJobTest, RequestChecksAndCancel) {
  Daemon d;
  d.add_env("WENDRO_PROMPTS_DIR=" + wendro::testing::source_dir() + "/prompts");
  // The delay keeps the fake backend's jobs alive long enough for the calls below to meet them
  // while they run.
  d.add_env("WENDRO_FAKE_DELAY_MS=200");
  d.start();
  struct Case {
    std::string request;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{{"   ", "type the name of an app to run"},
                                         {std::string(201, 'a'), "that request is too long"}}) {
    SCOPED_TRACE(c.message);
    nlohmann::json r = d.call(As::kShell, "apps.generate", {{"request", c.request}});
    EXPECT_EQ(r["error"]["code"], -32602);
    EXPECT_EQ(r["error"]["message"], c.message);
  }
  ASSERT_EQ(d.call(As::kShell, "apps.generate", {{"request", "alpha"}})["result"]["job"], 1);
  // A second request for the same app names the live job.
  nlohmann::json same = d.call(As::kShell, "apps.generate", {{"request", "alpha"}});
  // The repeated request starts nothing new, which is also why beta gets id 2 next.
  EXPECT_EQ(same["result"]["job"], 1);
  ASSERT_EQ(d.call(As::kShell, "apps.generate", {{"request", "beta"}})["result"]["job"], 2);
  // alpha and beta are both live here, so a third app is over the limit of two.
  nlohmann::json third = d.call(As::kShell, "apps.generate", {{"request", "gamma"}});
  EXPECT_EQ(third["error"]["code"], -32004);
  EXPECT_EQ(third["error"]["message"],
            "2 apps are already being created or changed; wait or cancel one");
  EXPECT_EQ(d.call(As::kShell, "jobs.cancel", {{"id", 1}})["result"], true);
  // The folder checks below need the job to have ended, so the test waits for the state and
  // doesn't rely on the cancel call's reply.
  nlohmann::json cancelled = wait_for_job(d, 1, "cancelled");
  EXPECT_EQ(cancelled["message"], "Cancelled");
  EXPECT_FALSE(fs::exists(d.data_dir() + "/staging/alpha-1"));
  EXPECT_EQ(find_app_dir(d.root(), "alpha"), "");
  nlohmann::json gone = d.call(As::kShell, "jobs.cancel", {{"id", 1}});
  EXPECT_EQ(gone["error"]["message"], "no running job 1");
  // Job 2 is still being created and has no preview, so there is nothing to accept.
  nlohmann::json decide = d.call(As::kShell, "mutation.accept", {{"id", 2}});
  EXPECT_EQ(decide["error"]["message"], "job 2 isn't waiting for a decision");
  d.call(As::kShell, "jobs.cancel", {{"id", 2}});
  wait_for_job(d, 2, "cancelled");
}

TEST(CreationJobTest, KilledMidStreamLeavesNoHalfApp) {
  Daemon d;
  d.add_env("WENDRO_PROMPTS_DIR=" + wendro::testing::source_dir() + "/prompts");
  d.add_env("WENDRO_FAKE_DELAY_MS=200");
  d.add_env("WENDRO_APPS_PATH=" + d.data_dir() + "/apps:" + d.root() + "/apps");
  d.start();
  ASSERT_EQ(d.call(As::kShell, "apps.generate", {{"request", "slow"}})["result"]["job"], 1);
  // Wait until the reply is being written, then kill the daemon outright.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline &&
         !fs::exists(d.data_dir() + "/staging/slow-1/manifest.toml")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The loop also ends at its deadline, so this tells a written manifest from a timeout before the
  // kill.
  ASSERT_TRUE(fs::exists(d.data_dir() + "/staging/slow-1/manifest.toml"));
  // Signal 9 can't be caught, so the daemon gets no chance to tidy up its staging folder.
  d.stop(9);
  d.add_env("WENDRO_FAKE_DELAY_MS=0");
  d.start();
  EXPECT_EQ(d.call(As::kShell, "jobs.list")["result"], nlohmann::json::array());
  // An unfinished app stays in staging and never shows up among the installed ones.
  EXPECT_FALSE(fs::exists(d.data_dir() + "/apps/slow"));
  // The next job takes id 1 again and replaces the folder the killed one left.
  ASSERT_EQ(d.call(As::kShell, "apps.generate", {{"request", "slow"}})["result"]["job"], 1);
  EXPECT_EQ(wait_for_job(d, 1, "done")["state"], "done");
  EXPECT_TRUE(fs::exists(d.data_dir() + "/apps/slow/.git"));
  EXPECT_FALSE(fs::exists(d.data_dir() + "/staging/slow-1"));
}

}  // namespace
}  // namespace wendro::daemon::testing
