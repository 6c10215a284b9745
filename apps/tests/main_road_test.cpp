// The main road end to end, as the README's main command walks it: the real session (sway with
// the session's configuration and loop, wendrod on the fake backend, the shell on the stock
// parts) under a headless sway, clicked and typed into as a person would. A notes app is made
// from the launcher, improved and changed twice from its frame (each change accepted in its
// preview; the first adds a checklist whose smoke test adds a task with Enter, the second asks
// for the clipboard, allowed in the prompt), rolled back to its first
// version from its history, and Settings and Files are opened from the launcher. Afterwards the
// pictures, the grants, the app's repository and its intent log must show exactly that story.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/tests/host_run.hpp"
#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "testing/png_colours.hpp"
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

TEST(MainRoad, TheDesktopRoadByPointerAndKeyboard) {
  testing::TempDir out;
  base::ChildSpec spec;
  spec.argv = {"python3", testing::source_dir() + "/scripts/main-road", testing::bin_dir(),
               testing::source_dir(), out.path()};
  // Windows that outlive the session could hold a pipe open; the road's outcome and its logs
  // are files.
  spec.in = base::Stdio::kNull;
  spec.out = base::Stdio::kNull;
  spec.err = base::Stdio::kPipe;
  auto ran = base::run_captured(spec, {}, std::chrono::minutes(9));
  ASSERT_TRUE(ran) << ran.error().to_string();
  ASSERT_FALSE(ran->timed_out);
  auto session_log_file = base::read_file(out / "session.log");
  const std::string session_log = session_log_file ? *session_log_file : "";
  auto result = base::read_file(out / "result");
  ASSERT_TRUE(result) << ran->err << session_log;
  ASSERT_EQ(*result, "ok\n") << ran->err << session_log;

  // One picture after each step, and in every one the panel: its power button's background in
  // the bottom right corner.
  const char* pictures[] = {
      "01-desktop",           "02-launcher",          "03-typed",
      "04-job-on-panel",      "05-app-open",          "06-frame-menu",
      "07-improve-preview",   "08-improve-accepted",  "09-checklist-preview",
      "10-checklist-accepted", "11-change-dialog",    "12-change-preview",
      "13-change-accepted",   "14-permission-prompt", "15-allowed",
      "16-history",           "17-rolled-back",       "18-settings",
      "19-files",             "20-alt-tab",           "21-super-a",
      "22-alt-f4"};
  for (const char* picture : pictures) {
    SCOPED_TRACE(picture);
    const std::string path = out / (std::string(picture) + ".png");
    EXPECT_GT(screenshot_colours(path), 2u);
    auto corner = testing::png_pixel(path, -2, -2);
    ASSERT_TRUE(corner);
    EXPECT_EQ(corner->r, 22);
    EXPECT_EQ(corner->g, 20);
    EXPECT_EQ(corner->b, 31);
  }

  // The Run box's words reached the shell as typed, and the permission prompt's Allow the grant.
  EXPECT_NE(session_log.find("wendro-shell: \"a notes app\": creating a-notes-app (job Some(1))"),
            std::string::npos)
      << session_log;
  EXPECT_NE(session_log.find("wendro-shell: \"settings\": opened settings"), std::string::npos);
  EXPECT_NE(session_log.find("wendro-shell: \"files\": opened files"), std::string::npos);
  auto grants = base::read_file(out / "data/wendro/grants.json");
  ASSERT_TRUE(grants);
  const auto granted = nlohmann::json::parse(*grants, nullptr, false);
  ASSERT_TRUE(granted.is_object()) << *grants;
  EXPECT_EQ(granted["a-notes-app"]["clipboard"], true) << *grants;

  const std::string app = out / "data/wendro/apps/a-notes-app";
  // Every decision cleaned up after itself: no change branch, no linked worktree.
  const std::string branches = git(app, {"branch", "--format=%(refname:short)"});
  EXPECT_NE(branches.find("user"), std::string::npos) << branches;
  EXPECT_EQ(branches.find("mutation/"), std::string::npos) << branches;
  EXPECT_EQ(count(git(app, {"worktree", "list"}), "\n"), 0u);
  EXPECT_EQ(git(app, {"branch", "--show-current"}), "user");

  // Create, improve, the checklist, the clipboard change and the rollback: five versions, each
  // with its Request line.
  const std::string log = git(app, {"log", "--first-parent", "--format=%B%x00", "user"});
  EXPECT_EQ(count(log, "\nRequest: "), 5u) << log;
  EXPECT_NE(log.find("Request: a notes app"), std::string::npos) << log;

  // The rollback made a new commit whose files are those of the first version.
  const std::string first = git(app, {"rev-list", "--max-parents=0", "user"});
  EXPECT_EQ(git(app, {"rev-parse", "user^{tree}"}), git(app, {"rev-parse", first + "^{tree}"}));
  EXPECT_NE(git(app, {"rev-parse", "user"}), first);

  // Before the rollback took the files back, the intent log held every accepted change in
  // order: the creation, the improve and the changes typed into the frame's Change dialog.
  const std::string intent = git(app, {"show", "user^:INTENT.md"});
  EXPECT_GE(count(intent, "\nRequest: "), 4u) << intent;
  EXPECT_LT(intent.find("add a CHECKLIST for tasks"), intent.find("copy notes to the CLIPBOARD"))
      << intent;
  EXPECT_NE(intent.find("copy notes to the CLIPBOARD"), std::string::npos) << intent;
  EXPECT_NE(log.find("Request: roll back to "), std::string::npos) << log;
  EXPECT_EQ(git(app, {"status", "--porcelain"}), "");
}

}  // namespace
}  // namespace wendro::apps
