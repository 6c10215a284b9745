/*
 * Makes one pass over the stock packages: gather_stock picks one folder per app id, and sync_one
 * imports it or updates the existing repository. There, `stock` holds the stock versions and
 * `user` the user's own. update_stock replays the user's commits onto new stock and, on a
 * conflict, moves only `stock`; that gap between the branches makes a later run try again.
 * Conflicts go to the rebuild callback, and a refusal can become a notification. Errors end up as
 * outcome text, so one app's failure doesn't stop the others.
 */
#include "daemon/registry/stock_sync.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "base/log.hpp"
#include "daemon/registry/app_discovery.hpp"
#include "daemon/registry/app_refs.hpp"
#include "daemon/registry/app_repo.hpp"
#include "daemon/registry/git_handles.hpp"
#include "daemon/registry/registry_manifest.hpp"
#include "daemon/registry/registry_paths.hpp"
#include "daemon/registry/stock_rebuild_marks.hpp"
#include "daemon/registry/stock_replay.hpp"

namespace fs = std::filesystem;

namespace wendro::daemon::registry {
namespace {

// `id` comes from the manifest and names the app's folder among the user's apps; `folder` is the
// package's own path, whose last part may differ.
struct StockPackage {
  std::string id;
  std::string folder;
};

bool is_regular_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first folder found for an id wins, since try_emplace ignores later ones: with `/a` before
// `/b` in the search path, an app in both is taken from `/a`. The map also puts the list in id
// order. A directory that can't be listed is passed over.
std::vector<StockPackage> gather_stock(const StockSyncContext& ctx) {
  std::map<std::string, std::string> by_id;
  for (const auto& dir : ctx.search_path) {
    // The user's folder holds the copies this sync writes; if it were searched, an app could
    // become its own stock source.
    if (same_path(dir, ctx.user_apps_dir)) continue;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::string entry = it->path().string();
      if (!is_regular_file(join_path(entry, "manifest.toml"))) continue;
      auto manifest = load_package_manifest(entry);
      if (!manifest) {
        base::log_line("stock " + entry + ": " + manifest.error().to_string());
        continue;
      }
      by_id.try_emplace(manifest->id, entry);
    }
  }
  std::vector<StockPackage> list;
  for (auto& [id, folder] : by_id) list.push_back({id, folder});
  return list;
}

base::Result<Commit> lookup_commit(git_repository* repo, const git_oid& id) {
  git_commit* raw = nullptr;
  WENDRO_TRY(git_check(git_commit_lookup(&raw, repo, &id)));
  return Commit(raw);
}

base::Result<git_oid> create_root_commit(git_repository* repo, const git_oid& tree_id,
                                         const std::string& message) {
  git_tree* raw = nullptr;
  WENDRO_TRY(git_check(git_tree_lookup(&raw, repo, &tree_id)));
  Tree tree(raw);
  WENDRO_TRY_ASSIGN(Signature sig, commit_signature());
  git_oid id;
  WENDRO_TRY(git_check(git_commit_create(&id, repo, nullptr, sig.get(), sig.get(), nullptr,
                                         message.c_str(), tree.get(), 0, nullptr)));
  return id;
}

base::Status write_stock_config(git_repository* repo, const std::string& stock_folder) {
  // Into the repository's own file: that is the only place `is_stock_repo` reads.
  std::string path = std::string(git_repository_commondir(repo)) + "config";
  git_config* raw = nullptr;
  WENDRO_TRY(git_check(git_config_open_ondisk(&raw, path.c_str())));
  Config config(raw);
  WENDRO_TRY(git_check(git_config_set_string(config.get(), "wendro.origin", "builtin")));
  return git_check(
      git_config_set_string(config.get(), "wendro.stockdir", utf8_text(stock_folder).c_str()));
}

// Copies the package into place, then makes the copy a repository whose `stock` and `user`
// branches start at the same root commit. From there user_on_stock holds, and list_user_changes
// finds nothing until `user` gains a commit.
base::Status import_stock(const StockPackage& pkg, const std::string& apps_dir,
                          const std::string& app_folder) {
  std::error_code ec;
  // symlink_status doesn't follow links, so a dangling link is caught here, although the stat in
  // sync_one reports that folder as absent.
  if (fs::exists(fs::symlink_status(app_folder, ec))) {
    return base::Error(app_folder + " already exists");
  }
  fs::create_directories(apps_dir, ec);
  if (ec) return base::Error("creating " + apps_dir + ": " + ec.message());
  std::string staging = join_path(apps_dir, ".import-" + pkg.id);
  // Clears what an interrupted import left behind, which would otherwise mix old files into the
  // new copy.
  fs::remove_all(staging, ec);
  WENDRO_TRY(copy_app_dir(pkg.folder, staging));
  // The rename puts the finished copy in place in one step, so a copy that fails partway doesn't
  // appear as the app folder.
  fs::rename(staging, app_folder, ec);
  if (ec) return base::Error("moving " + staging + " to " + app_folder + ": " + ec.message());

  ensure_git();
  git_repository* raw = nullptr;
  WENDRO_TRY(git_check(git_repository_init(&raw, app_folder.c_str(), 0)));
  Repo repo(raw);
  WENDRO_TRY(write_stock_config(repo.get(), pkg.folder));
  WENDRO_TRY_ASSIGN(git_oid tree, tree_from_dir(repo.get(), pkg.folder));
  WENDRO_TRY_ASSIGN(git_oid commit_id,
                    create_root_commit(repo.get(), tree,
                                       "Stock " + package_version(pkg.folder) +
                                           "\n\nRequest: stock\n"));
  WENDRO_TRY_ASSIGN(Commit commit, lookup_commit(repo.get(), commit_id));
  for (const char* branch : {"stock", "user"}) {
    git_reference* ref = nullptr;
    WENDRO_TRY(git_check(git_branch_create(&ref, repo.get(), branch, commit.get(), 0)));
    git_reference_free(ref);
  }
  return checkout_branch(repo.get(), "user");
}

std::string join_paths(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) {
    if (!out.empty()) out += ", ";
    out += p;
  }
  return out;
}

// What an update ended in, before the events of a successful one.
struct Updated {
  // Number of user commits replayed; 0 when `user` had none of its own.
  size_t kept = 0;
};
struct Unchanged {};
// `paths` come from the first change that conflicted, because the replay stops there, while
// `requests` are gathered from the whole list of changes.
struct Conflicted {
  std::vector<std::string> paths;
  std::vector<std::string> requests;
};
using UpdateOutcome = std::variant<Updated, Unchanged, Conflicted>;

// Whether `user` is on `stock`: the same commit or one of its descendants.
base::Result<bool> user_on_stock(git_repository* repo, const git_oid& user, const git_oid& stock) {
  // git_graph_descendant_of doesn't count a commit as its own descendant, so equality is tested
  // first.
  if (git_oid_equal(&user, &stock)) return true;
  int rc = git_graph_descendant_of(repo, &user, &stock);
  if (rc < 0) return base::Error(git_message());
  return rc == 1;
}

base::Result<git_oid> merge_base_of(git_repository* repo, const git_oid& a, const git_oid& b) {
  git_oid base;
  WENDRO_TRY(git_check(git_merge_base(&base, repo, &a, &b)));
  return base;
}

// Say `user` has commit U1 on stock S1 and the package content changes. S2 is committed on S1 and
// U1 is replayed onto it. If that conflicts, `stock` moves to S2 while `user` stays at U1. On the
// next run the package equals S2, so `fresh` is false, but `user` isn't on S2: the merge base is
// S1 and U1 is tried again, unless S2 is marked settled.
base::Result<UpdateOutcome> update_stock(const StockPackage& pkg, const std::string& app_folder,
                                         const std::string& stock_version) {
  WENDRO_TRY_ASSIGN(Repo repo, open_repo(app_folder));
  WENDRO_TRY_ASSIGN(Commit old_stock, resolve_commit(repo.get(), "refs/heads/stock"));
  WENDRO_TRY_ASSIGN(Commit user, resolve_commit(repo.get(), "refs/heads/user"));
  const git_oid old_stock_id = *git_commit_id(old_stock.get());
  const git_oid user_id = *git_commit_id(user.get());
  WENDRO_TRY_ASSIGN(git_oid tree_id, tree_from_dir(repo.get(), pkg.folder));
  // Content decides, not the version text: a package edited without a version change still counts
  // as new stock.
  bool fresh = !git_oid_equal(&tree_id, git_commit_tree_id(old_stock.get()));
  WENDRO_TRY_ASSIGN(bool on_stock, user_on_stock(repo.get(), user_id, old_stock_id));

  // An update is done only once the user's version is on it. `stock` moves ahead of `user`
  // when the user's changes conflict; a rebuild cut short (the daemon stopped or crashed, or a
  // start refused) leaves it so, and this run takes the same stock version up again, unless
  // a rebuild on it already ended in a way the user was told of.
  if (!fresh && (on_stock || has_rebuild_mark(repo.get(), RebuildMark::kSettled, old_stock_id))) {
    return UpdateOutcome(Unchanged{});
  }
  git_oid new_stock = old_stock_id;
  if (fresh) {
    git_tree* tree_raw = nullptr;
    WENDRO_TRY(git_check(git_tree_lookup(&tree_raw, repo.get(), &tree_id)));
    Tree tree(tree_raw);
    WENDRO_TRY_ASSIGN(Signature sig, commit_signature());
    std::string message = "Stock " + stock_version + "\n\nRequest: stock update\n";
    // The old stock as parent keeps the stock line connected, which merge_base_of needs to find
    // where `user` left it. The commit is created without a reference, so `stock` stays put until
    // the result of the replay is known.
    const git_commit* parents[] = {old_stock.get()};
    WENDRO_TRY(git_check(git_commit_create(&new_stock, repo.get(), nullptr, sig.get(), sig.get(),
                                           nullptr, message.c_str(), tree.get(), 1, parents)));
  }
  // The user's own versions start where `user` left the stock line: the old stock commit, or
  // an older one when an earlier update never reached the user's version.
  git_oid changes_base = old_stock_id;
  if (!on_stock) {
    WENDRO_TRY_ASSIGN(changes_base, merge_base_of(repo.get(), user_id, old_stock_id));
  }

  WENDRO_TRY_ASSIGN(auto changes, list_user_changes(repo.get(), changes_base));
  // No backup is needed here: `changes_base` already reaches the tip of `user`, so moving the
  // branch leaves no commit behind.
  if (changes.empty()) {
    WENDRO_TRY(move_branch(repo.get(), "user", new_stock, "stock update"));
    if (fresh) WENDRO_TRY(move_branch(repo.get(), "stock", new_stock, "stock update"));
    WENDRO_TRY(checkout_branch(repo.get(), "user"));
    return UpdateOutcome(Updated{0});
  }
  WENDRO_TRY_ASSIGN(ReplayOutcome replay, replay_user_changes(repo.get(), changes, new_stock));
  if (auto* done = std::get_if<Replayed>(&replay)) {
    // The replayed commits are new ones beside the originals, so the backup has to come while
    // `user` still points at the old tip.
    WENDRO_TRY(backup_user_branch(repo.get(), "before-stock"));
    WENDRO_TRY(move_branch(repo.get(), "user", done->tip, "stock update: replayed user changes"));
    if (fresh) WENDRO_TRY(move_branch(repo.get(), "stock", new_stock, "stock update"));
    WENDRO_TRY(checkout_branch(repo.get(), "user"));
    return UpdateOutcome(Updated{changes.size()});
  }
  // A rebuild starts from `stock` and the notification points to a reset to it: both need the
  // new version there. That `user` is not on it yet is what tells the next run to try again.
  if (fresh) WENDRO_TRY(move_branch(repo.get(), "stock", new_stock, "stock update"));
  return UpdateOutcome(
      Conflicted{std::get<Conflicts>(replay).paths, collect_requests(repo.get(), changes)});
}

// Whether the user was told already that the rebuild on the app's current stock version was
// refused; marks it told when not. A failure to read or write the mark tells the user again.
bool refusal_told_before(const std::string& app_folder) {
  auto repo = open_repo(app_folder);
  if (!repo) return false;
  auto stock = resolve_commit(repo->get(), "refs/heads/stock");
  if (!stock) return false;
  const git_oid* id = git_commit_id(stock->get());
  // On a conflict update_stock has already moved `stock` to the new version, so the mark belongs
  // to that version and a refusal on a later one is announced again.
  if (has_rebuild_mark(repo->get(), RebuildMark::kTold, *id)) return true;
  (void)set_rebuild_mark(repo->get(), RebuildMark::kTold, *id);
  return false;
}

// An absent folder is imported, a folder that isn't a stock repository is left alone, and a busy
// app waits for a later run, because an update moves branches and checks out files. Unset
// callbacks are allowed: the app then counts as not busy or not found, the rebuild as refused, and
// events are dropped.
std::string sync_one(const StockSyncContext& ctx, const StockPackage& pkg) {
  std::string app_folder = join_path(ctx.user_apps_dir, pkg.id);
  struct stat st;
  if (::stat(app_folder.c_str(), &st) != 0) {
    auto imported = import_stock(pkg, ctx.user_apps_dir, app_folder);
    if (!imported) return "import failed: " + imported.error().to_string();
    return "imported";
  }
  if (!is_stock_repo(app_folder)) return "skipped: a generated app already uses the id " + pkg.id;
  if (ctx.app_busy && ctx.app_busy(pkg.id)) return "deferred: the app is being changed";

  std::string stock_version = package_version(pkg.folder);
  auto outcome = update_stock(pkg, app_folder, stock_version);
  if (!outcome) return "sync failed: " + outcome.error().to_string();
  if (std::holds_alternative<Unchanged>(*outcome)) return "unchanged";
  if (auto* updated = std::get_if<Updated>(&*outcome)) {
    // Read again from the updated folder, since replayed changes can leave the manifest with a
    // version other than the stock one.
    auto manifest = load_package_manifest(app_folder);
    std::string version = manifest ? manifest->version : stock_version;
    if (ctx.emit) {
      ctx.emit(core::AppUpdatedEvent{pkg.id, version});
      ctx.emit(core::AppsChangedEvent{});
    }
    if (updated->kept == 0) return "updated to stock " + stock_version;
    return "updated to stock " + stock_version + "; " + std::to_string(updated->kept) +
           " change(s) kept (now " + version + ")";
  }
  auto& conflict = std::get<Conflicted>(*outcome);
  std::optional<proto::AppInfo> app = ctx.find_app ? ctx.find_app(pkg.id) : std::nullopt;
  // No rebuild starts and no notification goes out, but `user` stays off `stock`, so a later run
  // meets the conflict again.
  if (!app) return "conflict, app vanished";
  std::string paths = join_paths(conflict.paths);
  auto job = ctx.rebuild ? ctx.rebuild(*app, stock_version, conflict.requests)
                         : proto::RpcExpected<std::uint64_t>(rebuild_unavailable());
  if (job) {
    return "stock " + stock_version + " conflicts with your changes in " + paths +
           "; rebuilding them (job " + std::to_string(job.value()) + ")";
  }
  const std::string& refusal = job.error().message;
  // The order matters: refusal_told_before sets the mark while checking, so with no `emit` it must
  // not run, or a message that was never sent would count as told.
  if (ctx.emit && !refusal_told_before(app_folder)) {
    core::Notification note;
    note.app_id = pkg.id;
    note.app_name = pkg.id;
    note.title = pkg.id + " " + stock_version + " is available, but your changes conflict with it";
    note.body = refusal + " Use \u2728 \u2192 Reset to stock to update without them.";
    ctx.emit(core::NotificationEvent{std::move(note)});
  }
  return "stock " + stock_version + " conflicts in " + paths + "; couldn't rebuild: " + refusal;
}

}  // namespace

SyncResult sync_stock_with(const StockSyncContext& ctx) {
  SyncResult result;
  for (const auto& pkg : gather_stock(ctx)) {
    std::string outcome = sync_one(ctx, pkg);
    // This matches the exact text sync_one returns; rewording it there would log each unchanged
    // app on every run.
    if (outcome != "unchanged") base::log_line("stock " + pkg.id + ": " + outcome);
    result.emplace_back(pkg.id, std::move(outcome));
  }
  return result;
}

SyncResult sync_stock(const core::StatePtr& state) {
  StockSyncContext ctx;
  ctx.search_path = state->apps_path;
  ctx.user_apps_dir = state->user_apps_path;
  // The callbacks hold their own copy of `state` and read it when called, so whether an app is
  // busy is asked when its turn comes, not once at the start.
  ctx.app_busy = [state](const std::string& id) { return app_has_live_job(*state, id); };
  ctx.emit = [state](core::Event event) { core::emit_event(*state, std::move(event)); };
  ctx.find_app = [state](const std::string& id) { return find_app(*state, id); };
  ctx.rebuild = [state](const proto::AppInfo& app, const std::string& version,
                        const std::vector<std::string>& requests) {
    return rebuild_on_stock(state, app, version, requests);
  };
  return sync_stock_with(ctx);
}

nlohmann::json sync_result_json(const SyncResult& result) {
  // Starting from an array gives [] when there are no packages; a default json value would be
  // null.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [id, outcome] : result) out.push_back({{"id", id}, {"result", outcome}});
  return out;
}

}  // namespace wendro::daemon::registry
