#pragma once

#include <git2.h>

#include <string>
#include <variant>
#include <vector>

#include <toml++/toml.h>

#include "base/result.hpp"

namespace wendro::daemon::registry {

/// Writes the folder's content as a tree: regular files as blobs (mode 100644), folders as
/// trees; ".git", names ending in "~" or starting with ".#", links and special files are left
/// out.
base::Result<git_oid> tree_from_dir(git_repository* repo, const std::string& folder);

/// Copies a package folder without its ".git"; links are followed.
base::Status copy_app_dir(const std::string& from, const std::string& to);

/// Carries the keys that `changed` changed relative to `base` into `result`, recursing into
/// tables present on all three sides.
void merge_manifest_tables(const toml::table& base, const toml::table& changed,
                           toml::table& result);

/// The commits on the first-parent history of `user` that `base` does not reach, oldest first.
base::Result<std::vector<git_oid>> list_user_changes(git_repository* repo, const git_oid& base);

struct Replayed { git_oid tip; };
struct Conflicts { std::vector<std::string> paths; };
using ReplayOutcome = std::variant<Replayed, Conflicts>;

/// Re-applies each commit (oldest first) onto `onto` by three-way tree merges, merging the root
/// `manifest.toml` by keys and `INTENT.md` by appended lines; creates unreferenced commits.
base::Result<ReplayOutcome> replay_user_changes(git_repository* repo,
                                                const std::vector<git_oid>& commits,
                                                const git_oid& onto);

/// Every Request line of the commits, in order, leaving out commits without one.
std::vector<std::string> collect_requests(git_repository* repo, const std::vector<git_oid>& ids);

/// The merged `INTENT.md`: `ours` followed by the lines `theirs` added to `ancestor`.
std::string merge_intent_text(const std::string& ancestor, const std::string& ours,
                              const std::string& theirs);

}  // namespace wendro::daemon::registry
