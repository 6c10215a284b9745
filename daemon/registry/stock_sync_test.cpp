// Stock synchronisation on real repositories: import, unchanged, updates with and without the
// user's changes, conflicts and their rebuild, and the packages it must leave alone.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "daemon/registry/app_discovery.hpp"
#include "daemon/registry/app_repo.hpp"
#include "daemon/registry/new_app_repo.hpp"
#include "daemon/registry/stock_replay.hpp"
#include "daemon/registry/stock_rebuild_marks.hpp"
#include "daemon/registry/stock_sync.hpp"
#include "daemon/registry/testing/registry_test_util.hpp"
#include "proto/manifest_helpers.hpp"
#include "testing/test_env.hpp"

namespace wendro::daemon::registry {
namespace {

using test::git;
using test::read_file;
using test::rev;
using test::write_file;

const char* kStockIntent = "# notes: intent log\n\nStock notes.\n";

class StockSync : public ::testing::Test {
 public:
  void SetUp() override {
    stock = tmp / "stock";
    user = tmp / "user";
    test::write_package(stock + "/notes", "notes", "Notes", "1.0.0",
                        {{"src/app.js", "line one\nline two\nline three\n"},
                         {"INTENT.md", kStockIntent}});
  }

  StockSyncContext context() {
    StockSyncContext ctx;
    ctx.search_path = {user, stock};
    ctx.user_apps_dir = user;
    ctx.app_busy = [this](const std::string& id) { return busy.count(id) > 0; };
    ctx.emit = [this](core::Event e) { events.push_back(std::move(e)); };
    ctx.find_app = [this](const std::string& id) -> std::optional<proto::AppInfo> {
      if (vanish) return std::nullopt;
      return find_app_in({user, stock}, user, id);
    };
    ctx.rebuild = [this](const proto::AppInfo& app, const std::string& version,
                         const std::vector<std::string>& requests)
        -> proto::RpcExpected<std::uint64_t> {
      rebuild_calls.push_back({app.id, version, requests});
      // The rebuild starts on `stock`: it must hold the new version by now.
      stock_at_rebuild = rev(app.path, "stock");
      if (refuse_rebuild) return proto::rpc_error(proto::kAppStateForbids, "No model is ready.");
      return std::uint64_t{7};
    };
    return ctx;
  }

  std::string sync_outcome() {
    events.clear();
    auto result = sync_stock_with(context());
    if (result.size() != 1) {
      ADD_FAILURE() << "results: " << result.size();
      return "";
    }
    EXPECT_EQ(result[0].first, "notes");
    return result[0].second;
  }

  // A change as a job makes it: files, a manifest version, an INTENT.md entry, a commit.
  void user_change(const std::string& rel, const std::string& text, const std::string& request,
                   const std::string& version = "") {
    std::string app = user + "/notes";
    write_file(app + "/" + rel, text);
    if (!version.empty()) {
      write_file(app + "/manifest.toml",
                 test::manifest_text("notes", "Notes", version, "description = \"mine\"\n"));
    }
    write_file(app + "/INTENT.md", read_file(app + "/INTENT.md") + "\n## " + version +
                                       " (change)\nRequest: " + request + "\nResult: done\n");
    ASSERT_TRUE(commit_working_changes(app, "Changed\n\nRequest: " + request + "\n"));
  }

  void new_stock_version(const std::string& version, const std::string& app_js) {
    write_file(stock + "/notes/manifest.toml", test::manifest_text("notes", "Notes", version));
    write_file(stock + "/notes/src/app.js", app_js);
  }

  std::vector<std::string> event_types() const {
    std::vector<std::string> out;
    for (const auto& e : events) out.emplace_back(core::event_type(e));
    return out;
  }

  struct RebuildCall {
    std::string id, version;
    std::vector<std::string> requests;
  };

  testing::TempDir tmp;
  std::string stock, user;
  std::set<std::string> busy;
  bool vanish = false;
  bool refuse_rebuild = false;
  std::vector<core::Event> events;
  std::vector<RebuildCall> rebuild_calls;
  std::string stock_at_rebuild;
};

TEST_F(StockSync, ImportMakesOneRootCommitOnStockAndUser) {
  write_file(stock + "/notes/notes.txt~", "backup file");
  EXPECT_EQ(sync_outcome(), "imported");
  std::string app = user + "/notes";
  EXPECT_EQ(rev(app, "stock"), rev(app, "user"));
  EXPECT_EQ(git(app, {"rev-list", "--count", "user"}), "1");
  EXPECT_EQ(git(app, {"log", "-1", "--format=%B", "user"}), "Stock 1.0.0\n\nRequest: stock\n");
  EXPECT_EQ(git(app, {"symbolic-ref", "HEAD"}), "refs/heads/user");
  EXPECT_EQ(git(app, {"config", "--local", "wendro.origin"}), "builtin");
  EXPECT_EQ(git(app, {"config", "--local", "wendro.stockdir"}), stock + "/notes");
  EXPECT_EQ(git(app, {"ls-tree", "-r", "--name-only", "user"}),
            "INTENT.md\nmanifest.toml\nsrc/app.js\nsrc/index.html");
  // Copied, not committed, and removed by the checkout.
  EXPECT_FALSE(test::exists(app + "/notes.txt~"));
  EXPECT_FALSE(test::exists(user + "/.import-notes"));
  EXPECT_EQ(git(app, {"status", "--porcelain"}), "");
  EXPECT_TRUE(is_stock_repo(app));
  EXPECT_FALSE(has_user_changes(app));
  EXPECT_TRUE(events.empty());

  // The listing shows the imported copy, once.
  auto apps = list_apps({user, stock}, user);
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].path, app);
  EXPECT_TRUE(apps[0].builtin);
  EXPECT_FALSE(apps[0].modified);
}

// Each case starts from an imported app, may change it and the stock package, and syncs.
struct Case {
  std::string name;
  std::function<void(StockSync&)> arrange;
  std::string outcome;
  std::function<void(StockSync&, const std::string& app, const std::string& old_stock,
                     const std::string& old_user)>
      check;
};

class StockSyncCases : public StockSync {};

TEST_F(StockSyncCases, Table) {
  const std::string bumped = proto::bump_version("1.1.0");
  const std::vector<Case> cases = {
      {"unchanged", [](StockSync&) {}, "unchanged",
       [](StockSync& t, const std::string& app, const std::string& old_stock,
          const std::string& old_user) {
         EXPECT_EQ(rev(app, "stock"), old_stock);
         EXPECT_EQ(rev(app, "user"), old_user);
         EXPECT_TRUE(t.events.empty());
       }},
      {"update without user changes",
       [](StockSync& t) { t.new_stock_version("1.1.0", "line one\nline 2\nline three\n"); },
       "updated to stock 1.1.0",
       [](StockSync& t, const std::string& app, const std::string& old_stock, const std::string&) {
         EXPECT_EQ(rev(app, "user"), rev(app, "stock"));
         EXPECT_EQ(git(app, {"rev-parse", "stock^"}), old_stock);
         EXPECT_EQ(git(app, {"log", "-1", "--format=%B", "stock"}),
                   "Stock 1.1.0\n\nRequest: stock update\n");
         EXPECT_EQ(git(app, {"branch", "--list", "backup/*"}), "");
         EXPECT_EQ(read_file(app + "/src/app.js"), "line one\nline 2\nline three\n");
         EXPECT_EQ(git(app, {"reflog", "-1", "--format=%gs", "user"}), "stock update");
         EXPECT_EQ(t.event_types(), (std::vector<std::string>{"app.updated", "apps.changed"}));
         EXPECT_EQ(std::get<core::AppUpdatedEvent>(t.events[0]).version, "1.1.0");
       }},
      {"update with user changes replayed",
       [](StockSync& t) {
         t.user_change("src/style.css", "body {}\n", "add a style", "1.0.1");
         t.user_change("src/extra.js", "// extra\n", "add `extra`", "1.0.2");
         t.new_stock_version("1.1.0", "line one\nline 2\nline three\n");
       },
       "updated to stock 1.1.0; 2 change(s) kept (now " + proto::bump_version(bumped) + ")",
       [bumped](StockSync& t, const std::string& app, const std::string& old_stock,
                const std::string& old_user) {
         EXPECT_EQ(rev(app, "backup/before-stock-1"), old_user);
         EXPECT_EQ(git(app, {"rev-parse", "user~2"}), rev(app, "stock"));
         EXPECT_EQ(git(app, {"rev-parse", "stock^"}), old_stock);
         EXPECT_EQ(git(app, {"log", "--format=%s|%B", "-1", "user"}),
                   "Changed|Changed\n\nRequest: add `extra`\n");
         EXPECT_EQ(git(app, {"log", "-1", "--format=%an", "user~1"}), "WendroShell");
         EXPECT_EQ(read_file(app + "/src/app.js"), "line one\nline 2\nline three\n");
         EXPECT_EQ(read_file(app + "/src/style.css"), "body {}\n");
         EXPECT_EQ(read_file(app + "/src/extra.js"), "// extra\n");
         // The stock text first, then every entry the user's changes appended.
         EXPECT_EQ(read_file(app + "/INTENT.md"),
                   "# notes: intent log\n\nStock notes.\n"
                   "\n## 1.0.1 (change)\nRequest: add a style\nResult: done\n"
                   "\n## 1.0.2 (change)\nRequest: add `extra`\nResult: done\n");
         std::string manifest = read_file(app + "/manifest.toml");
         EXPECT_NE(manifest.find("description = 'mine'"), std::string::npos) << manifest;
         EXPECT_NE(manifest.find("version = '" + proto::bump_version(bumped) + "'"),
                   std::string::npos)
             << manifest;
         EXPECT_EQ(git(app, {"status", "--porcelain"}), "");
         EXPECT_TRUE(has_user_changes(app));
         EXPECT_EQ(t.event_types(), (std::vector<std::string>{"app.updated", "apps.changed"}));
       }},
      {"conflict starts a rebuild",
       [](StockSync& t) {
         t.user_change("src/app.js", "line one\nmine\nline three\n", "change line two");
         t.new_stock_version("1.1.0", "line one\ntheirs\nline three\n");
       },
       "stock 1.1.0 conflicts with your changes in src/app.js; rebuilding them (job 7)",
       [](StockSync& t, const std::string& app, const std::string& old_stock,
          const std::string& old_user) {
         EXPECT_EQ(rev(app, "user"), old_user);
         EXPECT_EQ(git(app, {"rev-parse", "stock^"}), old_stock);
         EXPECT_EQ(t.stock_at_rebuild, rev(app, "stock"));
         ASSERT_EQ(t.rebuild_calls.size(), 1u);
         EXPECT_EQ(t.rebuild_calls[0].version, "1.1.0");
         EXPECT_EQ(t.rebuild_calls[0].requests, (std::vector<std::string>{"change line two"}));
         EXPECT_TRUE(t.events.empty());
         EXPECT_EQ(read_file(app + "/src/app.js"), "line one\nmine\nline three\n");
       }},
      {"conflict whose rebuild is refused",
       [](StockSync& t) {
         t.refuse_rebuild = true;
         t.user_change("src/app.js", "line one\nmine\nline three\n", "change line two");
         t.new_stock_version("1.1.0", "line one\ntheirs\nline three\n");
       },
       "stock 1.1.0 conflicts in src/app.js; couldn't rebuild: No model is ready.",
       [](StockSync& t, const std::string& app, const std::string&, const std::string& old_user) {
         EXPECT_EQ(rev(app, "user"), old_user);
         EXPECT_EQ(t.stock_at_rebuild, rev(app, "stock"));
         ASSERT_EQ(t.events.size(), 1u);
         const auto& note = std::get<core::NotificationEvent>(t.events[0]).notification;
         EXPECT_EQ(note.app_id, "notes");
         EXPECT_EQ(note.app_name, "notes");
         EXPECT_EQ(note.icon, std::nullopt);
         EXPECT_EQ(note.title, "notes 1.1.0 is available, but your changes conflict with it");
         EXPECT_EQ(note.body,
                   "No model is ready. Use \u2728 \u2192 Reset to stock to update without them.");
       }},
      {"conflict after the app vanished",
       [](StockSync& t) {
         t.vanish = true;
         t.user_change("src/app.js", "line one\nmine\nline three\n", "change line two");
         t.new_stock_version("1.1.0", "line one\ntheirs\nline three\n");
       },
       "conflict, app vanished",
       [](StockSync& t, const std::string&, const std::string&, const std::string&) {
         EXPECT_TRUE(t.rebuild_calls.empty());
       }},
      {"conflicting manifest edits are merged, not conflicts",
       [](StockSync& t) {
         t.user_change("src/other.js", "x\n", "describe it", "1.0.1");
         write_file(t.stock + "/notes/manifest.toml",
                    test::manifest_text("notes", "Notes", "1.1.0", "description = \"stock\"\n"));
       },
       "updated to stock 1.1.0; 1 change(s) kept (now " + bumped + ")",
       [](StockSync&, const std::string& app, const std::string&, const std::string&) {
         std::string manifest = read_file(app + "/manifest.toml");
         EXPECT_NE(manifest.find("description = 'mine'"), std::string::npos) << manifest;
       }},
      {"a live job defers the update",
       [](StockSync& t) {
         t.busy.insert("notes");
         t.new_stock_version("1.1.0", "new\n");
       },
       "deferred: the app is being changed",
       [](StockSync&, const std::string& app, const std::string& old_stock,
          const std::string& old_user) {
         EXPECT_EQ(rev(app, "stock"), old_stock);
         EXPECT_EQ(rev(app, "user"), old_user);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir case_tmp;
    stock = case_tmp / "stock";
    user = case_tmp / "user";
    busy.clear();
    vanish = refuse_rebuild = false;
    rebuild_calls.clear();
    stock_at_rebuild.clear();
    test::write_package(stock + "/notes", "notes", "Notes", "1.0.0",
                        {{"src/app.js", "line one\nline two\nline three\n"},
                         {"INTENT.md", kStockIntent}});
    ASSERT_EQ(sync_outcome(), "imported");
    std::string app = user + "/notes";
    c.arrange(*this);
    std::string old_stock = rev(app, "stock");
    std::string old_user = rev(app, "user");
    EXPECT_EQ(sync_outcome(), c.outcome);
    c.check(*this, app, old_stock, old_user);
  }
}

TEST_F(StockSync, SecondRunWritesNothing) {
  ASSERT_EQ(sync_outcome(), "imported");
  std::string refs = git(user + "/notes", {"for-each-ref"});
  EXPECT_EQ(sync_outcome(), "unchanged");
  EXPECT_EQ(git(user + "/notes", {"for-each-ref"}), refs);
}

TEST_F(StockSync, FailedUpdateLeavesBothBranchesAndTheNextRunRetries) {
  ASSERT_EQ(sync_outcome(), "imported");
  std::string app = user + "/notes";
  std::string old_stock = rev(app, "stock");
  new_stock_version("1.1.0", "new\n");
  // git's own lock on `user` makes moving it fail, as a colliding writer would.
  write_file(app + "/.git/refs/heads/user.lock", "");
  std::string failed = sync_outcome();
  EXPECT_EQ(failed.rfind("sync failed: ", 0), 0u) << failed;
  EXPECT_EQ(rev(app, "stock"), old_stock);
  EXPECT_EQ(rev(app, "user"), old_stock);

  std::filesystem::remove(app + "/.git/refs/heads/user.lock");
  EXPECT_EQ(sync_outcome(), "updated to stock 1.1.0");
  EXPECT_EQ(rev(app, "user"), rev(app, "stock"));
  EXPECT_EQ(git(app, {"rev-parse", "stock^"}), old_stock);
}

// A conflicting update is done only once the user's version is on it: each run takes it up
// again (a rebuild cut short), a refusal is told once, and a settled rebuild is not redone.
TEST_F(StockSync, AConflictIsTakenUpAgainUntilTheUsersVersionIsOnTheStock) {
  ASSERT_EQ(sync_outcome(), "imported");
  std::string app = user + "/notes";
  user_change("src/app.js", "line one\nmine\nline three\n", "change line two");
  new_stock_version("1.1.0", "line one\ntheirs\nline three\n");
  const std::string rebuilding =
      "stock 1.1.0 conflicts with your changes in src/app.js; rebuilding them (job 7)";
  ASSERT_EQ(sync_outcome(), rebuilding);
  std::string new_stock = rev(app, "stock");

  // The rebuild never finished: the next run starts it again on the same stock commit.
  EXPECT_EQ(sync_outcome(), rebuilding);
  EXPECT_EQ(rev(app, "stock"), new_stock);
  ASSERT_EQ(rebuild_calls.size(), 2u);
  EXPECT_EQ(rebuild_calls[1].requests, (std::vector<std::string>{"change line two"}));

  refuse_rebuild = true;
  const std::string refused = "stock 1.1.0 conflicts in src/app.js; couldn't rebuild: No model is ready.";
  EXPECT_EQ(sync_outcome(), refused);
  EXPECT_EQ(event_types(), (std::vector<std::string>{"notification"}));
  EXPECT_EQ(sync_outcome(), refused);
  EXPECT_TRUE(events.empty()) << "the user was told twice";

  // A rebuild that ended (its job told the user) is not started again for this stock.
  refuse_rebuild = false;
  ASSERT_TRUE(settle_stock_rebuild(app));
  EXPECT_EQ(sync_outcome(), "unchanged");
  EXPECT_EQ(rebuild_calls.size(), 4u);

  // A newer stock version is taken up from where the user's changes began.
  new_stock_version("1.2.0", "line one\nnewest\nline three\n");
  EXPECT_EQ(sync_outcome(),
            "stock 1.2.0 conflicts with your changes in src/app.js; rebuilding them (job 7)");
  EXPECT_EQ(rebuild_calls.back().requests, (std::vector<std::string>{"change line two"}));

  // Once the user's version is on the stock (a reset, or an accepted rebuild), it is done.
  git(app, {"update-ref", "refs/heads/user", "stock"});
  EXPECT_EQ(sync_outcome(), "unchanged");
}

TEST_F(StockSync, LeavesGeneratedAppsAndBrokenStockPackagesAlone) {
  std::string staged = tmp / "staged";
  test::write_package(staged, "notes", "My notes", "3.0.0");
  ASSERT_TRUE(create_app_repo(user, staged, "notes", "3.0.0", "mine", "my notes"));
  // A broken package is logged and absent; a second copy of an id in another folder loses.
  write_file(stock + "/broken/manifest.toml", "id = \"broken\"\nname = \"\"\nversion = \"1\"\n");
  std::string later = tmp / "later";
  test::write_package(later + "/notes", "notes", "Other notes", "9.0.0");

  auto ctx = context();
  ctx.search_path = {user, stock, later};
  auto result = sync_stock_with(ctx);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0], (std::pair<std::string, std::string>{
                           "notes", "skipped: a generated app already uses the id notes"}));
  EXPECT_EQ(rev(user + "/notes", "user"), rev(user + "/notes", "stock"));
  EXPECT_EQ(sync_result_json(result).dump(),
            R"([{"id":"notes","result":"skipped: a generated app already uses the id notes"}])");
}

TEST_F(StockSync, ResultsAreSortedById) {
  test::write_package(stock + "/zz", "alpha", "Alpha", "1.0.0");
  auto result = sync_stock_with(context());
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0].first, "alpha");
  EXPECT_EQ(result[1].first, "notes");
  EXPECT_TRUE(test::exists(user + "/alpha/.git"));
}

TEST(MergeIntent, AppendsWhatTheChangeAdded) {
  struct Case {
    const char *ancestor, *ours, *theirs, *want;
  };
  const Case cases[] = {
      {"a\n", "a\nstock\n\n", "a\nmine\n", "a\nstock\nmine\n"},
      {"a\n", "b\n", "other\r\nlines\n", "b\nother\nlines\n"},
      {"", "b", "x\n", "b\nx\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.theirs);
    EXPECT_EQ(merge_intent_text(c.ancestor, c.ours, c.theirs), c.want);
  }
}

TEST(MergeManifest, CarriesOnlyTheChangedKeys) {
  toml::table base = toml::parse("a = 1\nb = 2\n[t]\nx = 1\ny = 1\n");
  toml::table changed = toml::parse("a = 1\nb = 3\nc = 4\n[t]\nx = 1\ny = 5\n");
  toml::table result = toml::parse("a = 10\nb = 20\nd = 1\n[t]\nx = 7\ny = 7\n");
  merge_manifest_tables(base, changed, result);
  EXPECT_EQ(result["a"].value<int64_t>(), 10);
  EXPECT_EQ(result["b"].value<int64_t>(), 3);
  EXPECT_EQ(result["c"].value<int64_t>(), 4);
  EXPECT_EQ(result["d"].value<int64_t>(), 1);
  EXPECT_EQ(result["t"]["x"].value<int64_t>(), 7);
  EXPECT_EQ(result["t"]["y"].value<int64_t>(), 5);
}

}  // namespace
}  // namespace wendro::daemon::registry
