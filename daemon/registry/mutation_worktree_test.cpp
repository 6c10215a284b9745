// Change worktrees: creating, accepting, rebuilding and removing them, on real repositories.
#include <gtest/gtest.h>

#include "daemon/registry/app_history.hpp"
#include "daemon/registry/app_repo.hpp"
#include "daemon/registry/git_handles.hpp"
#include "daemon/registry/mutation_worktree.hpp"
#include "daemon/registry/new_app_repo.hpp"
#include "daemon/registry/testing/registry_test_util.hpp"
#include "daemon/registry/testing/sample_apps.hpp"
#include "testing/test_env.hpp"

namespace wendro::daemon::registry {
namespace {

using test::git;
using test::read_file;
using test::rev;
using test::write_file;

class Worktree : public ::testing::Test {
 protected:
  void SetUp() override {
    app = test::create_notes(tmp / "apps", tmp / "staged");
    ASSERT_FALSE(app.empty());
    wt_path = tmp / "jobs/m7";
  }

  MutationWorktree make(uint64_t job = 7, const std::string& base = "user") {
    auto wt = create_mutation_worktree(app, base, job, wt_path);
    EXPECT_TRUE(wt) << wt.error().to_string();
    return wt ? *wt : MutationWorktree{};
  }

  // The job's work: a file changed and committed in the worktree.
  void work_in(const MutationWorktree& wt, const std::string& text) {
    write_file(wt.path + "/src/index.html", text);
    auto id = commit_working_changes(wt.path, "Changed\n\nRequest: change it\n");
    ASSERT_TRUE(id) << id.error().to_string();
  }

  testing::TempDir tmp;
  std::string app, wt_path;
};

TEST_F(Worktree, CreateMakesTheBranchAndALinkedWorktree) {
  // Leftovers of an earlier run: a branch of that name elsewhere and a folder at the path.
  write_file(app + "/src/index.html", "newer\n");
  ASSERT_TRUE(commit_working_changes(app, "Newer\n\nRequest: newer\n"));
  git(app, {"branch", "mutation/7", "user~1"});
  write_file(wt_path + "/junk.txt", "x");

  auto wt = make();
  EXPECT_EQ(wt.path, wt_path);
  EXPECT_EQ(wt.branch, "mutation/7");
  EXPECT_EQ(oid_text(wt.base), rev(app, "user"));
  EXPECT_EQ(rev(app, "mutation/7"), rev(app, "user"));
  EXPECT_FALSE(test::exists(wt_path + "/junk.txt"));
  EXPECT_EQ(read_file(wt_path + "/src/index.html"), "newer\n");
  EXPECT_EQ(git(wt_path, {"symbolic-ref", "HEAD"}), "refs/heads/mutation/7");
  EXPECT_NE(git(app, {"worktree", "list", "--porcelain"}).find("worktree " + wt_path),
            std::string::npos);
  EXPECT_TRUE(test::exists(app + "/.git/worktrees/m7"));
  // No other branch was made for the worktree.
  EXPECT_EQ(git(app, {"branch", "--format=%(refname:short)"}), "mutation/7\nstock\nuser");
}

TEST_F(Worktree, CreateOnStockForARebuild) {
  write_file(app + "/src/index.html", "user's\n");
  ASSERT_TRUE(commit_working_changes(app, "Mine\n\nRequest: mine\n"));
  auto wt = make(7, "stock");
  EXPECT_EQ(oid_text(wt.base), rev(app, "stock"));
  EXPECT_EQ(read_file(wt_path + "/src/index.html"), "<p>Notes</p>\n");
}

TEST_F(Worktree, StaleRegistrationIsPrunedBeforeCreating) {
  make();
  // A crash: the folder is gone, git still has the worktree registered on the branch.
  std::filesystem::remove_all(wt_path);
  auto again = create_mutation_worktree(app, "user", 7, wt_path);
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_TRUE(test::exists(wt_path + "/manifest.toml"));

  // Also when the old folder is still there and the registration valid.
  auto third = create_mutation_worktree(app, "user", 7, wt_path);
  ASSERT_TRUE(third) << third.error().to_string();
}

TEST_F(Worktree, AHalfWrittenRegistrationDoesNotBlockTheNumber) {
  // An add cut short by a full disk: git's folder for the name exists, but git can't read it.
  std::filesystem::create_directories(app + "/.git/worktrees/m7");
  write_file(app + "/.git/worktrees/m7/commondir", "../..\n");
  auto wt = create_mutation_worktree(app, "user", 7, wt_path);
  ASSERT_TRUE(wt) << wt.error().to_string();
  EXPECT_TRUE(test::exists(wt_path + "/manifest.toml"));
}

TEST_F(Worktree, ClearingDebrisRemovesEveryChangeBranchAndWorktree) {
  make(7);
  std::filesystem::remove_all(wt_path);  // the work folder went with the staging folder
  git(app, {"branch", "mutation/12", "user"});
  git(app, {"branch", "mutation-notes", "user"});  // not a job's name
  auto cleared = clear_mutation_debris(app);
  ASSERT_TRUE(cleared) << cleared.error().to_string();
  EXPECT_EQ(*cleared, 3);
  EXPECT_FALSE(test::exists(app + "/.git/worktrees/m7"));
  EXPECT_EQ(git(app, {"branch", "--format=%(refname:short)"}), "mutation-notes\nstock\nuser");
  // Job 7 of the next run starts as if nothing had been.
  make(7);
}

TEST_F(Worktree, OpenFailureCarriesItsContext) {
  auto wt = create_mutation_worktree(tmp / "missing", "user", 1, wt_path);
  ASSERT_FALSE(wt);
  EXPECT_EQ(wt.error().message(), "opening the app's repository");
}

TEST_F(Worktree, AcceptMovesUserAndRemovesTheWorktree) {
  auto wt = make();
  work_in(wt, "changed\n");
  std::string result = rev(app, "mutation/7");
  ASSERT_TRUE(accept_mutation(app, 7, wt));
  EXPECT_EQ(rev(app, "user"), result);
  EXPECT_EQ(read_file(app + "/src/index.html"), "changed\n");
  EXPECT_FALSE(test::exists(wt_path));
  EXPECT_FALSE(test::git_ok(app, {"rev-parse", "--verify", "--quiet", "refs/heads/mutation/7"}));
  EXPECT_FALSE(test::exists(app + "/.git/worktrees/m7"));
  EXPECT_EQ(git(app, {"reflog", "-1", "--format=%gs", "user"}), "accept mutation 7");
  EXPECT_EQ(git(app, {"status", "--porcelain"}), "");
}

TEST_F(Worktree, AcceptAfterARollbackIsRefused) {
  write_file(app + "/src/index.html", "two\n");
  ASSERT_TRUE(commit_working_changes(app, "Two\n\nRequest: two\n"));
  auto wt = make();
  work_in(wt, "changed\n");
  ASSERT_TRUE(rollback_app(app, "stock"));
  std::string user_before = rev(app, "user");

  auto accepted = accept_mutation(app, 7, wt);
  ASSERT_FALSE(accepted);
  EXPECT_EQ(accepted.error().to_string(),
            "the app changed while this mutation was being made; try again");
  EXPECT_EQ(rev(app, "user"), user_before);
  EXPECT_TRUE(test::exists(wt_path + "/manifest.toml"));
  EXPECT_TRUE(test::git_ok(app, {"rev-parse", "--verify", "--quiet", "refs/heads/mutation/7"}));
}

TEST_F(Worktree, AcceptWhenUserMovedToAnAncestorOfTheResult) {
  auto wt = make();
  work_in(wt, "one\n");
  // `user` moves onto the change branch's own first commit: the result descends from it.
  git(app, {"update-ref", "refs/heads/user", rev(app, "mutation/7")});
  work_in(wt, "two\n");
  ASSERT_TRUE(accept_mutation(app, 7, wt));
  EXPECT_EQ(read_file(app + "/src/index.html"), "two\n");
}

TEST_F(Worktree, AcceptRegeneratedKeepsTheReplacedTip) {
  auto wt = make(7, "stock");
  work_in(wt, "rebuilt\n");
  write_file(app + "/src/index.html", "moved meanwhile\n");
  ASSERT_TRUE(commit_working_changes(app, "Meanwhile\n\nRequest: meanwhile\n"));
  std::string replaced = rev(app, "user");
  std::string result = rev(app, "mutation/7");

  auto backup = accept_regenerated(app, 7, wt);
  ASSERT_TRUE(backup) << backup.error().to_string();
  EXPECT_EQ(*backup, "backup/before-regen-1");
  EXPECT_EQ(rev(app, "backup/before-regen-1"), replaced);
  EXPECT_EQ(rev(app, "user"), result);
  EXPECT_EQ(read_file(app + "/src/index.html"), "rebuilt\n");
  EXPECT_EQ(git(app, {"reflog", "-1", "--format=%gs", "user"}), "regenerated changes (7)");
  EXPECT_FALSE(test::exists(wt_path));
}

TEST_F(Worktree, RemoveTwiceSucceeds) {
  auto wt = make();
  ASSERT_TRUE(remove_mutation_worktree(app, 7, wt));
  EXPECT_FALSE(test::exists(wt_path));
  EXPECT_FALSE(test::git_ok(app, {"rev-parse", "--verify", "--quiet", "refs/heads/mutation/7"}));
  // By its path: a bare "m7" may stand in the random name of the test's own folder.
  EXPECT_EQ(git(app, {"worktree", "list"}).find(wt_path), std::string::npos);
  EXPECT_TRUE(remove_mutation_worktree(app, 7, wt));
}

TEST_F(Worktree, CommitInTheWorktreeMovesOnlyTheChangeBranch) {
  auto wt = make();
  std::string user_before = rev(app, "user");
  work_in(wt, "changed\n");
  EXPECT_EQ(rev(app, "user"), user_before);
  EXPECT_EQ(git(app, {"rev-parse", "mutation/7^"}), user_before);
  EXPECT_EQ(read_file(app + "/src/index.html"), "<p>Notes</p>\n");
}

}  // namespace
}  // namespace wendro::daemon::registry
