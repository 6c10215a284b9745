/*
 * Keeps each mark as a git reference to one stock commit, so a mark expires by itself: once
 * `stock` moves on, the comparison in has_rebuild_mark fails and nothing has to be cleared.
 */
#include "daemon/registry/stock_rebuild_marks.hpp"

#include "daemon/registry/git_handles.hpp"

namespace wendro::daemon::registry {
namespace {

// Outside refs/heads: no branch listing, history or backup search ever sees them.
const char* ref_name(RebuildMark mark) {
  return mark == RebuildMark::kSettled ? "refs/wendro/rebuild-settled" : "refs/wendro/rebuild-told";
}

}  // namespace

bool has_rebuild_mark(git_repository* repo, RebuildMark mark, const git_oid& stock) {
  git_oid id;
  if (git_reference_name_to_id(&id, repo, ref_name(mark)) < 0) return false;
  return git_oid_equal(&id, &stock);
}

base::Status set_rebuild_mark(git_repository* repo, RebuildMark mark, const git_oid& stock) {
  git_reference* raw = nullptr;
  // The 1 forces the write. Without it, marking a second stock version would fail because the
  // reference already exists.
  WENDRO_TRY(git_check(git_reference_create(&raw, repo, ref_name(mark), &stock, 1, "stock rebuild")));
  git_reference_free(raw);
  return {};
}

base::Status settle_stock_rebuild(const std::string& app_folder) {
  WENDRO_TRY_ASSIGN(Repo repo, open_repo(app_folder));
  WENDRO_TRY_ASSIGN(Commit stock, resolve_commit(repo.get(), "refs/heads/stock"));
  return set_rebuild_mark(repo.get(), RebuildMark::kSettled, *git_commit_id(stock.get()));
}

}  // namespace wendro::daemon::registry
