// What jobs of an earlier run left behind (a crash, a full disk) is gone once the daemon
// listens: job numbers start again at 1 and must meet none of it.

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "base/file_io.hpp"
#include "daemon/core/socket_tests/daemon_fixture.hpp"

namespace wendro::daemon::testing {
namespace {

namespace fs = std::filesystem;

TEST(EarlierJobsTest, StartUpRemovesWhatTheyLeft) {
  Daemon d;
  d.add_env("WENDRO_PROMPTS_DIR=" + wendro::testing::source_dir() + "/prompts");
  d.add_env("WENDRO_FAKE_DELAY_MS=0");
  d.start();
  ASSERT_EQ(d.call(As::kShell, "apps.generate", {{"request", "pad"}})["result"]["job"], 1);
  const std::string pad = d.data_dir() + "/apps/pad";
  for (int i = 0; i < 600 && git(pad, {"rev-parse", "-q", "--verify", "user"}).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  d.stop();

  // A change job killed mid-way, and a creation job's staging folder.
  const std::string staging = d.data_dir() + "/staging";
  git(pad, {"branch", "mutation/1", "user"});
  // git names a worktree by its folder: "m1", as the daemon names job 1's.
  git(pad, {"worktree", "add", "-q", staging + "/pad-m1/m1", "mutation/1"});
  ASSERT_TRUE(fs::exists(pad + "/.git/worktrees/m1"));
  fs::create_directories(staging + "/notes-2");
  ASSERT_TRUE(base::write_file_atomic(staging + "/notes-2/manifest.toml", "x"));
  ASSERT_TRUE(base::write_file_atomic(staging + "/kept.txt", "not a job's"));

  d.start();
  ASSERT_TRUE(d.running()) << d.log();
  EXPECT_FALSE(fs::exists(staging + "/pad-m1"));
  EXPECT_FALSE(fs::exists(staging + "/notes-2"));
  EXPECT_TRUE(fs::exists(staging + "/kept.txt"));
  EXPECT_EQ(git(pad, {"branch", "--list", "mutation/*"}), "");
  EXPECT_FALSE(fs::exists(pad + "/.git/worktrees/m1"));
  EXPECT_NE(d.log().find("wendrod: removed what earlier jobs left: 2 work folder(s)"),
            std::string::npos)
      << d.log();
}

}  // namespace
}  // namespace wendro::daemon::testing
