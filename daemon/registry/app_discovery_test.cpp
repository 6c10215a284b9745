// App discovery over package folders on disk.
#include <gtest/gtest.h>

#include <filesystem>

#include "daemon/registry/app_discovery.hpp"
#include "daemon/registry/app_repo.hpp"
#include "daemon/registry/stock_sync.hpp"
#include "daemon/registry/testing/registry_test_util.hpp"
#include "testing/test_env.hpp"

namespace wendro::daemon::registry {
namespace {

using test::write_file;

// Gives each test its own user and stock folder paths in a temporary directory. They are only
// names at first: a test that writes no package there runs with the folder missing.
class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    user = tmp / "user";
    stock = tmp / "stock";
  }

  // Imports every stock package into the user folder, as the daemon does at start-up.
  void import_stock() {
    StockSyncContext ctx;
    // The user folder comes first, as in the listings below, so an imported copy wins over its
    // stock original.
    ctx.search_path = {user, stock};
    ctx.user_apps_dir = user;
    // Any outcome other than "imported" fails the check, with the app's id in the message.
    for (const auto& [id, outcome] : sync_stock_with(ctx)) ASSERT_EQ(outcome, "imported") << id;
  }

  std::vector<std::string> paths(const std::vector<proto::AppInfo>& apps) {
    std::vector<std::string> out;
    for (const auto& a : apps) out.push_back(a.path);
    return out;
  }

  testing::TempDir tmp;
  std::string user, stock;
};

// After the import both folders hold the id "notes". The user copy must win, still count as built
// in, and count as modified only once the user has committed a change.
TEST_F(Discovery, ImportedStockAppIsListedOnceFromTheUserFolder) {
  test::write_package(stock + "/notes", "notes", "Notes", "1.0.0");
  import_stock();
  auto apps = list_apps({user, stock}, user);
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].path, user + "/notes");
  EXPECT_TRUE(apps[0].builtin);
  EXPECT_FALSE(apps[0].modified);

  write_file(user + "/notes/src/index.html", "mine\n");
  // The edit is committed before the listing is asked again.
  ASSERT_TRUE(commit_working_changes(user + "/notes", "Mine\n\nRequest: mine\n"));
  apps = list_apps({user, stock}, user);
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_TRUE(apps[0].builtin);
  EXPECT_TRUE(apps[0].modified);

  // The same path spelled differently still names the user folder.
  apps = list_apps({user + "//", stock}, user + "/./");
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_TRUE(apps[0].modified);
}

// The user's own app shares its id with a stock one. It hides the stock copy, and although it is a
// git repository it isn't a stock one, so it is neither built in nor modified.
TEST_F(Discovery, GeneratedAppInTheUserFolderIsNotBuiltIn) {
  test::write_package(stock + "/notes", "notes", "Notes", "1.0.0");
  test::write_package(user + "/notes", "notes", "My Notes", "2.0.0");
  test::git(user + "/notes", {"init", "-q"});
  auto apps = list_apps({user, stock}, user);
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].path, user + "/notes");
  EXPECT_FALSE(apps[0].builtin);
  EXPECT_FALSE(apps[0].modified);
}

TEST_F(Discovery, BrokenUserCopyFallsBackToTheStockCopy) {
  test::write_package(stock + "/notes", "notes", "Notes", "1.0.0");
  import_stock();
  // The empty name makes the manifest invalid, so this copy is skipped before its id is noted and
  // the stock copy can take its place.
  write_file(user + "/notes/manifest.toml", "id = \"notes\"\nname = \"\"\nversion = \"1\"\n");
  // The capture starts after the import, so the log holds only what the listing writes.
  test::StderrCapture log(tmp / "log");
  auto apps = list_apps({user, stock}, user);
  std::string logged = log.text();
  // One line for the broken package, naming both its folder and the manifest at fault.
  EXPECT_EQ(test::lines(logged).size(), 1u) << logged;
  EXPECT_NE(logged.find(": skipping " + user + "/notes: "), std::string::npos) << logged;
  EXPECT_NE(logged.find(user + "/notes/manifest.toml"), std::string::npos) << logged;
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].path, stock + "/notes");
  EXPECT_TRUE(apps[0].builtin);
  EXPECT_FALSE(apps[0].modified);
}

TEST_F(Discovery, FoldersThatAreNoPackagesAreSkipped) {
  // The user folder does not exist yet; then files and folders that are not packages.
  test::write_package(stock + "/notes", "notes", "Notes", "1.0.0");
  // Four entries that must not be listed: a plain file, a manifest.toml that is a folder, a folder
  // without a manifest, and a manifest link that leads nowhere.
  write_file(stock + "/calc", "a file named like an app");
  std::filesystem::create_directories(stock + "/weird/manifest.toml");
  std::filesystem::create_directories(stock + "/empty");
  std::filesystem::create_directories(stock + "/dangling");
  std::filesystem::create_symlink(stock + "/nothing", stock + "/dangling/manifest.toml");
  // A link to a package folder counts.
  test::write_package(tmp / "elsewhere/clock", "clock", "Clock", "1.0.0");
  std::filesystem::create_symlink(tmp / "elsewhere/clock", stock + "/clock");
  test::StderrCapture log(tmp / "log");
  auto apps = list_apps({user, stock}, user);
  // Such entries are dropped before any manifest is loaded, so they leave no log line, unlike a
  // broken package.
  EXPECT_EQ(log.text(), "");
  // Paths keep the spelling of the search folder, even for the linked package.
  EXPECT_EQ(paths(apps), (std::vector<std::string>{stock + "/clock", stock + "/notes"}));
  for (const auto& a : apps) {
    EXPECT_TRUE(a.builtin);
    EXPECT_FALSE(a.modified);
  }
}

// A package whose folder name is not UTF-8 could not be named in a reply: it is skipped with
// a line in the log, and the others are listed.
TEST_F(Discovery, FolderNamesThatAreNotUtf8AreSkipped) {
  test::write_package(stock + "/notes", "notes", "Notes", "1.0.0");
  // The byte 0xE9 announces a three-byte character, but the name ends there, so the path is not
  // valid UTF-8.
  const std::string bad = stock + "/caf\xe9";
  // Id and name are well formed, which leaves the folder's path as the only reason to skip it.
  test::write_package(bad, "cafe", "Caf\xc3\xa9", "1.0.0");
  test::StderrCapture log(tmp / "log");
  auto apps = list_apps({user, stock}, user);
  EXPECT_EQ(paths(apps), (std::vector<std::string>{stock + "/notes"}));
  // The log line stays valid UTF-8: the bad byte appears as U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(log.text(), "wendro: skipping " + stock +
                            "/caf\xef\xbf\xbd: path contains invalid UTF-8 characters\n");
  // Lookup goes through the same listing, so the skipped app can't be found by its id either.
  EXPECT_FALSE(find_app_in({user, stock}, user, "cafe"));
}

// Three packages claim the id "x". Folder "a" sorts before "b" although it was written second, and
// the first search folder goes before "s2", so "First" wins.
TEST_F(Discovery, FirstCopyOfAnIdWinsAndNamesSortCaselessly) {
  test::write_package(stock + "/b", "x", "Second", "1.0.0");
  test::write_package(stock + "/a", "x", "First", "1.0.0");
  test::write_package(tmp / "s2/beta", "beta", "beta", "1.0.0");
  test::write_package(tmp / "s2/c-alpha", "alpha1", "alpha", "1.0.0");
  test::write_package(tmp / "s2/d-Alpha", "alpha2", "Alpha", "1.0.0");
  test::write_package(tmp / "s2/e", "x", "Third", "1.0.0");
  auto apps = list_apps({stock, tmp / "s2"}, user);
  std::vector<std::string> names;
  for (const auto& a : apps) names.push_back(a.name);
  // "alpha" and "Alpha" are equal once lower-cased and keep the order of their folders, c-alpha
  // before d-Alpha. "First" comes last, as "f" follows "b".
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Alpha", "beta", "First"}));
}

TEST_F(Discovery, FindAppMatchesTheIdExactly) {
  test::write_package(stock + "/notes", "notes", "Notes", "1.0.0");
  auto state = test::make_state({user, stock}, user, tmp / "data", "/bin/true");
  EXPECT_TRUE(find_app(*state, "notes"));
  // "Notes" is the display name; neither it nor a different case of the id may match.
  EXPECT_FALSE(find_app(*state, "Notes"));
  // The overload that takes the state reads the search path and the user folder from it.
  EXPECT_EQ(list_apps(*state).size(), 1u);
}

// Apps a, b and c open plain text and d declares no file types. The manifest of b is removed after
// the listing, so it is still among the apps passed in but must not come out.
TEST_F(Discovery, FilterDropsAppsWhoseManifestWentAway) {
  test::write_package(stock + "/a", "a", "A", "1.0.0", {}, "file_types = [\"text/plain\"]\nintents = [\"open\"]\n");
  test::write_package(stock + "/b", "b", "B", "1.0.0", {}, "file_types = [\"text/plain\"]\nintents = [\"open\"]\n");
  test::write_package(stock + "/c", "c", "C", "1.0.0", {}, "file_types = [\"text/plain\"]\nintents = [\"open\"]\n");
  test::write_package(stock + "/d", "d", "D", "1.0.0");
  auto apps = list_apps({stock}, user);
  ASSERT_EQ(apps.size(), 4u);
  std::filesystem::remove(stock + "/b/manifest.toml");
  auto openers = filter_app_dirs(apps, "text/plain", std::string("txt"));
  // The order of the listing is kept, which the checks by index rely on.
  ASSERT_EQ(openers.size(), 2u);
  EXPECT_EQ(openers[0].id, "a");
  EXPECT_EQ(openers[1].id, "c");
  // The type asked for is copied into each result.
  EXPECT_EQ(openers[1].mime, "text/plain");
  EXPECT_TRUE(openers[1].builtin);
}

}  // namespace
}  // namespace wendro::daemon::registry
