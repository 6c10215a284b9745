#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "daemon/registry/git_handles.hpp"

namespace wendro::daemon::registry {

/// Name and address of every commit the daemon makes.
inline constexpr const char* kCommitName = "WendroShell";
inline constexpr const char* kCommitEmail = "wendroshell@localhost";

/// The daemon's commit identity with the current time and the local time zone's offset.
base::Result<Signature> commit_signature();

/// The text after "Request: " of the first message line that begins with it; none when no line
/// does or the message is not UTF-8.
std::optional<std::string> request_line_of_message(std::string_view message);
/// Every "Request: " line of the message, in order (a rebuilt version carries one per request
/// of the versions it replaced).
std::vector<std::string> request_lines_of_message(std::string_view message);
std::optional<std::string> request_line(const git_commit* commit);

/// Keeps the tip of `user` on "backup/{reason}-{n}" for the first free n from 1; returns the
/// branch name.
base::Result<std::string> backup_user_branch(git_repository* repo, const std::string& reason);

/// Points HEAD at the branch and checks it out with force, deleting untracked files (ignored
/// files stay).
base::Status checkout_branch(git_repository* repo, const std::string& branch);

/// Whether the repository in `folder` was imported from the stock apps. Reads `wendro.origin`
/// from that repository's own configuration file only: a value from the user's global or the
/// system's configuration, or from a file it includes, must not make an app built-in.
bool is_stock_repo(const std::string& folder);

/// Whether `user` and `stock` name different commits (only one present counts as changed).
bool has_user_changes(const std::string& folder);

/// The commit a revision names after peeling, or none.
std::optional<git_oid> commit_id_of(git_repository* repo, const std::string& revision);

/// The blob at `path` in `tree` as UTF-8 (invalid bytes replaced), or none.
std::optional<std::string> read_tree_text(git_repository* repo, const git_tree* tree,
                                          const std::string& path);

/// Stages every change in the repository's working folder (additions, edits, deletions; ignore
/// rules apply), writes the index and gives the tree it now holds.
base::Result<Tree> stage_working_tree(git_repository* repo);

/// Stages every change in the folder (additions, edits, deletions; ignore rules apply) and
/// commits it on HEAD with the daemon's identity, even when nothing changed.
base::Result<git_oid> commit_working_changes(const std::string& folder,
                                             const std::string& message);

/// Moves `refs/heads/{branch}` to `target` with force, noting `log_message` in the reflog.
base::Status move_branch(git_repository* repo, const std::string& branch, const git_oid& target,
                         const std::string& log_message);

}  // namespace wendro::daemon::registry
