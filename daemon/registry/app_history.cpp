/*
 * Reads and rewrites the version history of an app's git repository, where a version is a commit
 * on the first-parent chain of the `user` branch. Listing walks that chain from the tip and reads
 * the summary, request and manifest version out of the commits. Rollback uses the same walk to
 * check that a revision belongs to the chain, then commits its tree on top. Reset moves `user`
 * back to `stock` after saving the old tip. Rollback and reset both end with a checkout, since
 * moving a branch leaves the files alone.
 */
#include "daemon/registry/app_history.hpp"

#include <toml++/toml.h>

#include "daemon/registry/app_repo.hpp"
#include "daemon/registry/git_handles.hpp"
#include "daemon/core/utf8.hpp"

namespace wendro::daemon::registry {
namespace {

// Without a newline `end` is npos and the whole message is taken. A CRLF message loses its '\r'
// too: "Fix\r\n\r\nRequest: x" gives "Fix".
std::string first_line(std::string_view message) {
  size_t end = message.find('\n');
  std::string_view line = message.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

// A missing manifest, a TOML error and a version that isn't a string (`version = 2`) all give "",
// so one broken version doesn't stop the listing.
std::string manifest_version_in(git_repository* repo, const git_tree* tree) {
  auto text = read_tree_text(repo, tree, "manifest.toml");
  if (!text) return "";
  try {
    toml::table table = toml::parse(*text);
    if (auto v = table["version"].value<std::string>()) return *v;
  } catch (const toml::parse_error&) {
  }
  return "";
}

base::Result<Revwalk> first_parent_walk(git_repository* repo, const git_oid& from) {
  git_revwalk* raw = nullptr;
  WENDRO_TRY(git_check(git_revwalk_new(&raw, repo)));
  // Owned from here on, so a failing push or simplify below still frees the walk.
  Revwalk walk(raw);
  WENDRO_TRY(git_check(git_revwalk_push(walk.get(), &from)));
  WENDRO_TRY(git_check(git_revwalk_simplify_first_parent(walk.get())));
  return walk;
}

}  // namespace

nlohmann::json history_entry_json(const HistoryEntry& e) {
  nlohmann::json j = {{"commit", e.commit}, {"short", e.short_id}, {"summary", e.summary},
                      {"version", e.version}, {"time", e.time}, {"current", e.current}};
  // The key is added only when there is a request, so readers can tell an absent request from an
  // empty one.
  if (e.request) j["request"] = *e.request;
  return j;
}

base::Result<std::vector<HistoryEntry>> app_history(const std::string& app_folder) {
  WENDRO_TRY_ASSIGN(Repo repo, open_repo(app_folder));
  WENDRO_TRY_ASSIGN(Commit tip, resolve_commit(repo.get(), "refs/heads/user"));
  git_oid current = *git_commit_id(tip.get());
  WENDRO_TRY_ASSIGN(Revwalk walk, first_parent_walk(repo.get(), current));
  std::vector<HistoryEntry> entries;
  git_oid id;
  while (entries.size() < kHistoryLimit) {
    int rc = git_revwalk_next(&id, walk.get());
    if (rc == GIT_ITEROVER) break;
    WENDRO_TRY(git_check(rc));
    git_commit* raw = nullptr;
    WENDRO_TRY(git_check(git_commit_lookup(&raw, repo.get(), &id)));
    Commit commit(raw);
    const char* msg = git_commit_message(commit.get());
    // Text that isn't valid UTF-8 is dropped whole, leaving an empty summary and no request;
    // nlohmann's `dump` throws on such strings by default.
    std::string message = msg && core::valid_utf8(msg) ? msg : "";
    HistoryEntry e;
    e.commit = oid_text(id);
    e.short_id = e.commit.substr(0, 8);
    e.summary = first_line(message);
    e.request = request_line_of_message(message);
    git_tree* tree_raw = nullptr;
    // A tree that can't be read leaves the version "" and keeps the entry.
    if (git_commit_tree(&tree_raw, commit.get()) == 0) {
      Tree tree(tree_raw);
      e.version = manifest_version_in(repo.get(), tree.get());
    }
    e.time = static_cast<int64_t>(git_commit_time(commit.get()));
    e.current = git_oid_equal(&id, &current);
    entries.push_back(std::move(e));
  }
  return entries;
}

base::Result<std::vector<std::string>> history_versions(const std::string& app_folder) {
  WENDRO_TRY_ASSIGN(auto entries, app_history(app_folder));
  std::vector<std::string> versions;
  // One element per entry, with "" and repeated versions kept, so positions match those of
  // `app_history`.
  for (auto& e : entries) versions.push_back(std::move(e.version));
  return versions;
}

base::Result<std::string> rollback_app(const std::string& app_folder,
                                       const std::string& revision, bool* refused) {
  bool ignored = false;
  // Binding to a local when the caller passed no pointer lets the code below set the flag without
  // testing for null.
  bool& revision_fault = refused ? *refused : ignored;
  revision_fault = false;
  WENDRO_TRY_ASSIGN(Repo repo, open_repo(app_folder));
  auto resolved = resolve_commit(repo.get(), revision);
  if (!resolved) {
    revision_fault = true;
    return std::move(resolved).error();
  }
  Commit target = std::move(resolved).value();
  WENDRO_TRY_ASSIGN(Commit tip, resolve_commit(repo.get(), "refs/heads/user"));
  const git_oid* target_id = git_commit_id(target.get());

  // This walk has no `kHistoryLimit`, so a version too old to be listed can still be restored.
  WENDRO_TRY_ASSIGN(Revwalk walk, first_parent_walk(repo.get(), *git_commit_id(tip.get())));
  bool found = false;
  git_oid id;
  for (;;) {
    int rc = git_revwalk_next(&id, walk.get());
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) continue;  // a commit the walk cannot produce is passed over
    if (git_oid_equal(&id, target_id)) {
      found = true;
      break;
    }
  }
  // Set ahead of the two refusals below and cleared after them, so that later failures count as
  // the repository's.
  revision_fault = true;
  if (!found) return base::Error(revision + " is not a version of this app");
  // Trees are compared, not commit ids: after a rollback the tip is a new commit, yet its files
  // equal the target's.
  if (git_oid_equal(git_commit_tree_id(target.get()), git_commit_tree_id(tip.get()))) {
    return base::Error("that version is already installed");
  }
  revision_fault = false;

  std::string short_id = oid_text(*target_id).substr(0, 8);
  const char* summary = git_commit_summary(target.get());
  std::string message = "Roll back to " + short_id + ": " + (summary ? summary : "") +
                        "\n\nRequest: roll back to " + short_id + "\n";
  WENDRO_TRY_ASSIGN(Signature sig, commit_signature());
  git_tree* tree_raw = nullptr;
  WENDRO_TRY(git_check(git_commit_tree(&tree_raw, target.get())));
  Tree tree(tree_raw);
  // The old tip is the parent and the tree is the target's, so history only grows and the versions
  // in between stay reachable.
  const git_commit* parents[] = {tip.get()};
  git_oid new_id;
  WENDRO_TRY(git_check(git_commit_create(&new_id, repo.get(), "refs/heads/user", sig.get(),
                                         sig.get(), nullptr, message.c_str(), tree.get(), 1,
                                         parents)));
  WENDRO_TRY(checkout_branch(repo.get(), "user"));
  return short_id;
}

base::Result<std::optional<std::string>> reset_repo_to_stock(const std::string& app_folder) {
  WENDRO_TRY_ASSIGN(Repo repo, open_repo(app_folder));
  WENDRO_TRY_ASSIGN(Commit stock, resolve_commit(repo.get(), "refs/heads/stock"));
  WENDRO_TRY_ASSIGN(Commit user, resolve_commit(repo.get(), "refs/heads/user"));
  if (git_oid_equal(git_commit_id(stock.get()), git_commit_id(user.get()))) {
    return std::optional<std::string>();
  }
  // The backup must come before the move, while `user` still names the old tip; if it fails,
  // nothing has moved.
  WENDRO_TRY_ASSIGN(std::string backup, backup_user_branch(repo.get(), "before-reset"));
  WENDRO_TRY(move_branch(repo.get(), "user", *git_commit_id(stock.get()), "reset to stock"));
  WENDRO_TRY(checkout_branch(repo.get(), "user"));
  return std::optional<std::string>(backup);
}

}  // namespace wendro::daemon::registry
