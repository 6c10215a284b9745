// The main road end to end, as the README's main command runs it: the real wendrod with the fake
// backend under a headless sway creates a notes app, improves and changes it (each accepted after
// its preview), rolls it back to its first version and opens Settings and Files, all through the
// real wendroctl. Afterwards the app's repository, its intent log and the pictures must show
// exactly that story.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/tests/host_run.hpp"
#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "testing/test_env.hpp"

namespace wendro::apps {
namespace {

std::string git(const std::string& repo, std::vector<std::string> args) {
  base::ChildSpec spec;
  spec.argv = {"git", "-C", repo};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.in = base::Stdio::kNull;
  spec.out = spec.err = base::Stdio::kPipe;
  auto done = base::run_captured(spec, {}, std::chrono::seconds(30));
  if (!done || !done->status.success()) {
    ADD_FAILURE() << "git " << args.front() << " in " << repo << " failed"
                  << (done ? ": " + done->err : "");
    return {};
  }
  while (!done->out.empty() && done->out.back() == '\n') done->out.pop_back();
  return done->out;
}

std::size_t count(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST(MainRoad, CreateChangeRollBackAndOpenStockApps) {
  testing::TempDir out;
  // Headless sway, as the README's command runs it: it shows every window tiled, where a
  // headless cage would keep showing each window's first frame.
  ASSERT_TRUE(base::write_file_atomic(
      out / "sway.conf", "output * bg #000000 solid_color\nexec python3 '" +
                             testing::source_dir() + "/scripts/main-road' '" + testing::bin_dir() +
                             "' '" + testing::source_dir() + "' '" + out.path() + "'\n"));
  base::ChildSpec spec;
  spec.argv = {"sway", "-c", out / "sway.conf"};
  spec.env_overrides = {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                        "WLR_LIBINPUT_NO_DEVICES=1"};
  // Windows that outlive the session could hold a pipe open; the road's outcome and the
  // daemon's log are files.
  spec.in = spec.out = spec.err = base::Stdio::kNull;
  auto ran = base::run_captured(spec, {}, std::chrono::minutes(8));
  ASSERT_TRUE(ran) << ran.error().to_string();
  ASSERT_FALSE(ran->timed_out);
  auto daemon_log_file = base::read_file(out / "wendrod.log");
  const std::string daemon_log = daemon_log_file ? *daemon_log_file : "";
  auto result = base::read_file(out / "result");
  ASSERT_TRUE(result) << daemon_log;
  ASSERT_EQ(*result, "ok\n") << daemon_log;

  const char* pictures[] = {"01-created",     "02-improve-preview", "03-improved",
                            "04-change-preview", "05-changed",      "06-rolled-back",
                            "07-settings",    "08-files"};
  for (const char* picture : pictures) {
    SCOPED_TRACE(picture);
    EXPECT_GT(screenshot_colours(out / (std::string(picture) + ".png")), 2u);
  }

  const std::string app = out / "data/wendro/apps/a-notes-app";
  // Every decision cleaned up after itself: no change branch, no linked worktree.
  const std::string branches = git(app, {"branch", "--format=%(refname:short)"});
  EXPECT_NE(branches.find("user"), std::string::npos) << branches;
  EXPECT_EQ(branches.find("mutation/"), std::string::npos) << branches;
  EXPECT_EQ(count(git(app, {"worktree", "list"}), "\n"), 0u);
  EXPECT_EQ(git(app, {"branch", "--show-current"}), "user");

  // Create, improve, change and the rollback: four versions, each with its Request line.
  const std::string log = git(app, {"log", "--first-parent", "--format=%B%x00", "user"});
  EXPECT_EQ(count(log, "\nRequest: "), 4u) << log;
  EXPECT_NE(log.find("Request: a notes app"), std::string::npos) << log;

  // The rollback made a new commit whose files are those of the first version.
  const std::string first = git(app, {"rev-list", "--max-parents=0", "user"});
  EXPECT_EQ(git(app, {"rev-parse", "user^{tree}"}), git(app, {"rev-parse", first + "^{tree}"}));
  EXPECT_NE(git(app, {"rev-parse", "user"}), first);

  // Before the rollback took the files back, the intent log held every accepted change in
  // order: the creation, the improve and the change.
  const std::string intent = git(app, {"show", "user^:INTENT.md"});
  EXPECT_GE(count(intent, "\nRequest: "), 3u) << intent;
  EXPECT_NE(intent.find("MARKDOWN"), std::string::npos) << intent;
  EXPECT_NE(log.find("Request: roll back to "), std::string::npos) << log;
  EXPECT_EQ(git(app, {"status", "--porcelain"}), "");
}

}  // namespace
}  // namespace wendro::apps
