/*
 * Turns libgit2's return codes and raw pointers into results and owning handles. open_repo sets
 * the library up on first use, and resolve_commit relies on that, working on a repository that is
 * already open.
 */
#include "daemon/registry/git_handles.hpp"

#include <mutex>

namespace wendro::daemon::registry {

void ensure_git() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

std::string git_message() {
  const git_error* e = git_error_last();
  if (e && e->message && *e->message) return e->message;
  return "unknown git error";
}

base::Status git_check(int rc) {
  // Only negative codes are failures; a positive one, such as 1 for "yes", passes.
  if (rc < 0) return base::Error(git_message());
  return {};
}

base::Result<Repo> open_repo(const std::string& folder) {
  ensure_git();
  git_repository* raw = nullptr;
  if (git_repository_open_ext(&raw, folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
    return base::Error(git_message());
  }
  return Repo(raw);
}

base::Result<Commit> resolve_commit(git_repository* repo, const std::string& revision) {
  git_object* raw = nullptr;
  if (git_revparse_single(&raw, repo, revision.c_str()) < 0) return base::Error(git_message());
  Object obj(raw);
  git_object* peeled = nullptr;
  // Peeling follows an annotated tag to its commit and fails for a tree or blob. The peeled object
  // is a separate reference, so freeing obj leaves the returned commit valid.
  if (git_object_peel(&peeled, obj.get(), GIT_OBJECT_COMMIT) < 0) {
    return base::Error(git_message());
  }
  return Commit(reinterpret_cast<git_commit*>(peeled));
}

std::string oid_text(const git_oid& id) {
  char buf[GIT_OID_HEXSZ + 1];
  git_oid_tostr(buf, sizeof buf, &id);
  return buf;
}

}  // namespace wendro::daemon::registry
