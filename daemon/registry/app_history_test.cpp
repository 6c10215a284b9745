// The app repositories, history, rollback and reset, checked against the git command.
#include <gtest/gtest.h>

#include "daemon/registry/app_history.hpp"
#include "daemon/registry/app_repo.hpp"
#include "daemon/registry/git_handles.hpp"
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

// A generated app "notes" with one commit, in a fresh apps folder.
class RepoTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can rely on `app` being
  // set.
  void SetUp() override {
    app = test::create_notes(tmp / "apps", tmp / "staged", "A notes app", "make a `notes` app");
    ASSERT_FALSE(app.empty());
  }

  // Writes a file and commits the folder as the jobs do.
  std::string change(const std::string& rel, const std::string& text,
                     const std::string& message) {
    write_file(app + "/" + rel, text);
    // A failed commit is recorded as a test failure and gives "" instead of an id, so the test
    // goes on.
    auto id = commit_working_changes(app, message);
    EXPECT_TRUE(id) << id.error().to_string();
    return id ? oid_text(*id) : "";
  }

  testing::TempDir tmp;
  std::string app;
};

// Checks what creation leaves behind: the branches, HEAD, the commit's message and identity, and
// the intent log.
TEST_F(RepoTest, NewAppRepositoryHasOneCommitOnBothBranches) {
  EXPECT_EQ(app, tmp / "apps/notes");
  EXPECT_EQ(rev(app, "stock"), rev(app, "user"));
  // HEAD has to be a symbolic ref to `user`, because `commit_working_changes` commits to HEAD and
  // that is how later versions land on the branch.
  EXPECT_EQ(git(app, {"symbolic-ref", "HEAD"}), "refs/heads/user");
  EXPECT_EQ(git(app, {"rev-list", "--count", "user"}), "1");
  EXPECT_EQ(git(app, {"log", "-1", "--format=%B", "user"}),
            "A notes app\n\nRequest: make a `notes` app\n");
  EXPECT_EQ(git(app, {"log", "-1", "--format=%an <%ae>|%cn", "user"}),
            std::string("WendroShell <") + kCommitEmail + ">|WendroShell");
  // The backticks of the request become single quotes here, since the log puts the request inside
  // backticks of its own; the commit message above keeps them.
  EXPECT_EQ(read_file(app + "/INTENT.md"),
            "# notes: intent log\n\n"
            "Append-only. Each entry records what a version was asked to do, and why.\n\n"
            "## 1.0.0 (stock, generated)\n"
            "Request: the user ran `make a 'notes' app`.\n"
            "Result: A notes app\n");
  // Everything is committed: the folder is clean.
  EXPECT_EQ(git(app, {"status", "--porcelain"}), "");
  // Both branches name the same commit, which counts as no user changes.
  EXPECT_FALSE(has_user_changes(app));
  EXPECT_FALSE(is_stock_repo(app));
}

// SetUp has already installed "notes", so a second package with that id must be turned away even
// though its version differs.
TEST_F(RepoTest, CreateAppRepoRefusesAnExistingFolder) {
  std::string staged = tmp / "staged2";
  test::write_package(staged, "notes", "Notes", "2.0.0");
  auto again = create_app_repo(tmp / "apps", staged, "notes", "2.0.0", "s", "r");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "an app called notes is already installed");
  // The refusal leaves the staged folder as it was: its manifest is still there and no intent log
  // was written into it.
  EXPECT_TRUE(test::exists(staged + "/manifest.toml"));
  EXPECT_FALSE(test::exists(staged + "/INTENT.md"));
}

// One new file, one deletion and one edit go into a single commit, covering both index passes of
// `stage_working_tree`.
TEST_F(RepoTest, CommitWorkingChangesStagesAdditionsEditsAndDeletions) {
  write_file(app + "/src/app.js", "let x = 1;\n");
  std::filesystem::remove(app + "/src/index.html");
  write_file(app + "/INTENT.md", read_file(app + "/INTENT.md") + "more\n");
  auto id = commit_working_changes(app, "Edit\n\nRequest: edit it\n");
  ASSERT_TRUE(id) << id.error().to_string();
  EXPECT_EQ(rev(app, "user"), oid_text(*id));
  EXPECT_EQ(git(app, {"status", "--porcelain"}), "");
  // The deleted src/index.html must be missing from the committed tree, not just from the folder.
  EXPECT_EQ(git(app, {"ls-tree", "-r", "--name-only", "user"}),
            "INTENT.md\nmanifest.toml\nsrc/app.js");
  EXPECT_TRUE(has_user_changes(app));
}

// A commit is made even when no file changed, so a job that edits nothing still leaves its request
// in the history.
TEST_F(RepoTest, CommitWorkingChangesCommitsAnUnchangedTree) {
  std::string before = rev(app, "user");
  auto id = commit_working_changes(app, "Nothing\n\nRequest: nothing\n");
  ASSERT_TRUE(id);
  EXPECT_EQ(git(app, {"rev-parse", "user^"}), before);
  // `user^^{tree}` is the tree of the parent commit; equal trees show that the new commit changed
  // no files.
  EXPECT_EQ(git(app, {"rev-parse", "user^{tree}"}), git(app, {"rev-parse", "user^^{tree}"}));
}

TEST(RequestLine, TakesTheFirstRequestLine) {
  struct Case {
    const char* message;
    std::optional<std::string> want;
  };
  // The prefix includes its blank, so "Request:missing blank" doesn't count, while "Request: "
  // with nothing after it gives an empty request instead of none. One invalid byte rejects the
  // whole message.
  const Case cases[] = {
      {"Stock 1.0\n\nRequest: stock\n", "stock"},
      {"Stock 1.1\n\nRequest: stock update\n", "stock update"},
      {"No request here\n", std::nullopt},
      {"S\n\nRequest: first\nRequest: second\n", "first"},
      {"S\r\n\r\nRequest: crlf\r\n", "crlf"},
      {"S\n\nRequest: \n", ""},
      {"S\n\nRequest:missing blank\n", std::nullopt},
      {"S\n\nRequest: bad \xff\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(request_line_of_message(c.message), c.want);
  }
}

// Numbers are counted per reason, and a gap is filled before higher numbers are used.
TEST_F(RepoTest, BackupTakesTheFirstFreeNumberOfItsReason) {
  auto repo = open_repo(app);
  ASSERT_TRUE(repo);
  // Number 2 is taken in advance and number 1 left free; the before-stock branch must have no
  // effect on the before-reset count.
  git(app, {"branch", "backup/before-reset-2", "user"});
  git(app, {"branch", "backup/before-stock-1", "user"});
  auto first = backup_user_branch(repo->get(), "before-reset");
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(*first, "backup/before-reset-1");
  // Now 1 and 2 are both taken, so the search goes on to 3.
  auto next = backup_user_branch(repo->get(), "before-reset");
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, "backup/before-reset-3");
  EXPECT_EQ(rev(app, "backup/before-reset-3"), rev(app, "user"));
}

TEST_F(RepoTest, CheckoutDiscardsEditsAndUntrackedFilesButKeepsIgnoredOnes) {
  write_file(app + "/.gitignore", "*.log\n");
  // The ignore rule is committed first; an untracked .gitignore would itself be open to removal by
  // the checkout.
  ASSERT_TRUE(commit_working_changes(app, "Ignore logs\n\nRequest: ignore\n"));
  std::string tracked = read_file(app + "/src/index.html");
  write_file(app + "/src/index.html", "edited\n");
  write_file(app + "/stray.txt", "x");
  write_file(app + "/keep.log", "x");
  auto repo = open_repo(app);
  ASSERT_TRUE(repo);
  ASSERT_TRUE(checkout_branch(repo->get(), "user"));
  // The three files show the three outcomes: a tracked edit is undone, an untracked file is
  // deleted and an ignored file stays.
  EXPECT_EQ(read_file(app + "/src/index.html"), tracked);
  EXPECT_FALSE(test::exists(app + "/stray.txt"));
  EXPECT_TRUE(test::exists(app + "/keep.log"));
}

TEST_F(RepoTest, StockRepoFlagComesFromTheRepositoryFileAlone) {
  struct Case {
    const char* value;
    bool want;
  };
  // The comparison is exact, so another case or a trailing blank doesn't mark the repository as
  // built-in.
  const Case cases[] = {{"builtin", true}, {"Builtin", false}, {"builtin ", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    git(app, {"config", "wendro.origin", c.value});
    EXPECT_EQ(is_stock_repo(app), c.want);
  }
  git(app, {"config", "--unset", "wendro.origin"});
  EXPECT_FALSE(is_stock_repo(app));

  // Neither the user's global file nor a file the repository includes may mark it built-in.
  write_file(tmp / "home/.gitconfig", "[wendro]\n\torigin = builtin\n");
  write_file(tmp / "included", "[wendro]\n\torigin = builtin\n");
  // HOME and XDG_CONFIG_HOME steer the git command; libgit2 has a search path of its own, which
  // the option below sets to the same folder.
  test::EnvVar home("HOME", tmp / "home");
  test::EnvVar xdg("XDG_CONFIG_HOME", tmp / "home/.config");
  git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, (tmp / "home").c_str());
  EXPECT_FALSE(is_stock_repo(app));
  // An include directive sits in the repository's own file but takes its value from another one,
  // which is why `is_stock_repo` looks at the include depth.
  git(app, {"config", "include.path", tmp / "included"});
  EXPECT_EQ(git(app, {"config", "wendro.origin"}), "builtin");  // git itself would say so
  EXPECT_FALSE(is_stock_repo(app));
  // The search path is global to the process; a null path restores the default for the tests that
  // follow.
  git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, GIT_CONFIG_LEVEL_GLOBAL, nullptr);

  // A folder that can't be opened as a repository gives false, not an error.
  EXPECT_FALSE(is_stock_repo(tmp / "nowhere"));
}

// The folder exists but is no repository, so `has_user_changes` stops at the failed open.
TEST(UserChanges, FalseWithoutARepository) {
  testing::TempDir tmp;
  EXPECT_FALSE(has_user_changes(tmp.path()));
}

// Three versions are listed: the generated 1.0.0, a change to 1.1.0 and one whose manifest can't
// be parsed.
TEST_F(RepoTest, HistoryListsFirstParentVersionsNewestFirst) {
  change("manifest.toml", test::manifest_text("notes", "Notes", "1.1.0"),
         "Bigger font\n\nRequest: make the font bigger\n");
  // This version has neither a readable manifest nor a request line, yet it must still appear as
  // an entry.
  change("manifest.toml", "not toml = = =", "Broken\n");
  auto entries = app_history(app);
  ASSERT_TRUE(entries) << entries.error().to_string();
  ASSERT_EQ(entries->size(), 3u);
  const auto& newest = (*entries)[0];
  EXPECT_EQ(newest.commit, rev(app, "user"));
  EXPECT_EQ(newest.short_id, newest.commit.substr(0, 8));
  EXPECT_TRUE(newest.current);
  EXPECT_EQ(newest.summary, "Broken");
  EXPECT_EQ(newest.request, std::nullopt);
  EXPECT_EQ(newest.version, "");
  // `%ct` is the committer time, the one that `git_commit_time` reads.
  EXPECT_EQ(newest.time, std::stoll(git(app, {"log", "-1", "--format=%ct", "user"})));
  EXPECT_EQ((*entries)[1].version, "1.1.0");
  EXPECT_EQ((*entries)[1].request, "make the font bigger");
  EXPECT_FALSE((*entries)[1].current);
  EXPECT_EQ((*entries)[2].version, "1.0.0");

  auto json = history_entry_json(newest);
  EXPECT_FALSE(json.contains("request"));
  EXPECT_EQ(history_entry_json((*entries)[1])["request"], "make the font bigger");
  // nlohmann's default object type sorts its keys, so "commit" comes first whatever the order in
  // the initializer.
  EXPECT_EQ(json.dump().substr(0, 10), "{\"commit\":");

  auto versions = history_versions(app);
  ASSERT_TRUE(versions);
  // The unreadable version keeps its place as "" at the front.
  EXPECT_EQ(*versions, (std::vector<std::string>{"", "1.1.0", "1.0.0"}));
}

TEST_F(RepoTest, HistoryStopsAtTwoHundredVersions) {
  // Commits made with git itself, quickly: 250 versions in all.
  for (int i = 0; i < 249; ++i) {
    // Empty commits are enough, as the limit counts commits and not changes.
    git(app, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "--allow-empty",
              "-m", "v" + std::to_string(i)});
  }
  auto entries = app_history(app);
  ASSERT_TRUE(entries);
  // The commits v0 to v248 and the generated one make 250. The newest 200 are v248 down to v49, so
  // the generated version falls off the list.
  ASSERT_EQ(entries->size(), 200u);
  EXPECT_EQ((*entries)[0].summary, "v248");
  EXPECT_TRUE((*entries)[0].current);
  for (size_t i = 1; i < entries->size(); ++i) EXPECT_FALSE((*entries)[i].current);
}

// Rolls back from the third version to the first and checks the commit graph, the message and the
// files on disk.
TEST_F(RepoTest, RollbackAddsACommitWithTheTargetsFiles) {
  std::string first = rev(app, "user");
  change("src/index.html", "two\n", "Two\n\nRequest: two\n");
  change("src/index.html", "three\n", "Three\n\nRequest: three\n");
  std::string tip = rev(app, "user");

  // Ten digits of the id are given, while the result has eight: a revision may be any unambiguous
  // prefix, but the returned id has a fixed length.
  auto restored = rollback_app(app, first.substr(0, 10));
  ASSERT_TRUE(restored) << restored.error().to_string();
  EXPECT_EQ(*restored, first.substr(0, 8));
  // The version that was current becomes the parent of the new commit, so it remains in the
  // history.
  EXPECT_EQ(git(app, {"rev-parse", "user^"}), tip);
  EXPECT_EQ(git(app, {"rev-parse", "user^{tree}"}), git(app, {"rev-parse", first + "^{tree}"}));
  EXPECT_EQ(git(app, {"log", "-1", "--format=%B", "user"}),
            "Roll back to " + first.substr(0, 8) + ": A notes app\n\nRequest: roll back to " +
                first.substr(0, 8) + "\n");
  // The text is the one the package was generated with, which shows that the checkout reached the
  // working folder too.
  EXPECT_EQ(read_file(app + "/src/index.html"), "<p>Notes</p>\n");
  EXPECT_EQ(git(app, {"status", "--porcelain"}), "");

  auto entries = app_history(app);
  ASSERT_TRUE(entries);
  EXPECT_TRUE((*entries)[0].current);
  // The request written by the rollback is read back as that of an ordinary version.
  EXPECT_EQ((*entries)[0].request, "roll back to " + first.substr(0, 8));

  // The files are those of the first version already, though the commits differ.
  auto again = rollback_app(app, first);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().to_string(), "that version is already installed");
}

TEST_F(RepoTest, RollbackRefusesWhatIsNotOnTheHistory) {
  change("src/index.html", "two\n", "Two\n\nRequest: two\n");
  // This branch points at a commit that the next change leaves on the chain of `user`, unlike
  // "side" below.
  git(app, {"branch", "backup/before-reset-1", "user"});
  change("src/index.html", "three\n", "Three\n\nRequest: three\n");
  // A commit off the side, as a backup branch holds it.
  git(app, {"-c", "user.name=t", "-c", "user.email=t@t", "checkout", "-q", "-b", "side",
            "stock"});
  write_file(app + "/side.txt", "x");
  git(app, {"add", "side.txt"});
  git(app, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", "side"});
  git(app, {"checkout", "-q", "user"});

  // The name resolves to a commit, but the walk from `user` ends without meeting it, so the
  // message is the one for a foreign version.
  auto refused = rollback_app(app, "side");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "side is not a version of this app");
  // This name doesn't resolve at all, so the refusal comes before any walk.
  auto unknown = rollback_app(app, "nonsense");
  EXPECT_FALSE(unknown);
  // The backup is on the history here (it was made before the last change), so it works.
  EXPECT_TRUE(rollback_app(app, "backup/before-reset-1"));
}

TEST_F(RepoTest, ResetRepoMovesUserToStockKeepingABackup) {
  // While both branches name one commit, reset returns no backup name and creates no branch.
  auto nothing = reset_repo_to_stock(app);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, std::nullopt);
  EXPECT_EQ(git(app, {"branch", "--list", "backup/*"}), "");

  change("src/index.html", "two\n", "Two\n\nRequest: two\n");
  std::string changed = rev(app, "user");
  // An untracked file, to show that the reset's checkout clears the folder as well as moving the
  // branch.
  write_file(app + "/stray.txt", "x");
  auto moved = reset_repo_to_stock(app);
  ASSERT_TRUE(moved) << moved.error().to_string();
  EXPECT_EQ(*moved, "backup/before-reset-1");
  EXPECT_EQ(rev(app, "backup/before-reset-1"), changed);
  EXPECT_EQ(rev(app, "user"), rev(app, "stock"));
  EXPECT_FALSE(test::exists(app + "/stray.txt"));
  EXPECT_EQ(read_file(app + "/src/index.html"), "<p>Notes</p>\n");
  EXPECT_FALSE(has_user_changes(app));
  // The log message given to `move_branch` ends up in the reflog of `user`.
  EXPECT_EQ(git(app, {"reflog", "-1", "--format=%gs", "user"}), "reset to stock");

  change("src/index.html", "three\n", "Three\n\nRequest: three\n");
  auto second = reset_repo_to_stock(app);
  ASSERT_TRUE(second);
  // The first backup is still there, so the second reset takes number 2 and doesn't overwrite it.
  EXPECT_EQ(*second, "backup/before-reset-2");
}

TEST(SetManifestId, RewritesOnlyWhenTheIdDiffers) {
  testing::TempDir tmp;
  std::string same = tmp / "same";
  // The comment in the manifest would be easy to lose in a rewrite, so identical text afterwards
  // shows that the file was left as it was.
  test::write_package(same, "notes", "Notes", "1.0.0", {}, "# a comment\n");
  std::string before = read_file(same + "/manifest.toml");
  auto kept = set_manifest_id(same, "notes");
  ASSERT_TRUE(kept) << kept.error().to_string();
  EXPECT_EQ(read_file(same + "/manifest.toml"), before);

  std::string other = tmp / "other";
  // The id "draft" differs and has to be replaced, while the name and the window table must come
  // through the rewrite.
  test::write_package(other, "draft", "Notes", "1.0.0", {}, "[window]\nwidth = 500\n");
  auto stamped = set_manifest_id(other, "notes");
  ASSERT_TRUE(stamped) << stamped.error().to_string();
  EXPECT_EQ(stamped->id, "notes");
  EXPECT_EQ(stamped->window.width, 500);
  EXPECT_EQ(stamped->name, "Notes");

  struct Case {
    const char* name;
    std::function<void(const std::string&)> spoil;
    std::string want;
  };
  // Each case spoils a good package in one way and names the exact error expected.
  const Case cases[] = {
      {"no manifest", [](const std::string& d) { std::filesystem::remove(d + "/manifest.toml"); },
       "the app has no manifest.toml"},
      {"no entry page",
       [](const std::string& d) { std::filesystem::remove(d + "/src/index.html"); },
       "the app's entry page src/index.html is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = tmp / c.name;
    // The id is already "x", so the missing file must be noticed even when the id needs no change.
    test::write_package(dir, "x", "X", "1.0.0");
    c.spoil(dir);
    auto r = set_manifest_id(dir, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.want);
  }
}

}  // namespace
}  // namespace wendro::daemon::registry
