#pragma once

#include <git2.h>

#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace wendro::daemon::registry {

/// Owners of the git library's handles: each frees its handle when dropped.
struct RepoDeleter { void operator()(git_repository* p) const { git_repository_free(p); } };
struct CommitDeleter { void operator()(git_commit* p) const { git_commit_free(p); } };
struct TreeDeleter { void operator()(git_tree* p) const { git_tree_free(p); } };
struct IndexDeleter { void operator()(git_index* p) const { git_index_free(p); } };
struct ObjectDeleter { void operator()(git_object* p) const { git_object_free(p); } };
struct ReferenceDeleter { void operator()(git_reference* p) const { git_reference_free(p); } };
struct SignatureDeleter { void operator()(git_signature* p) const { git_signature_free(p); } };
struct RevwalkDeleter { void operator()(git_revwalk* p) const { git_revwalk_free(p); } };
struct ConfigDeleter { void operator()(git_config* p) const { git_config_free(p); } };
struct BlobDeleter { void operator()(git_blob* p) const { git_blob_free(p); } };
struct TreeBuilderDeleter { void operator()(git_treebuilder* p) const { git_treebuilder_free(p); } };
struct WorktreeDeleter { void operator()(git_worktree* p) const { git_worktree_free(p); } };
struct ConflictIterDeleter {
  void operator()(git_index_conflict_iterator* p) const { git_index_conflict_iterator_free(p); }
};
struct ConfigIterDeleter { void operator()(git_config_iterator* p) const { git_config_iterator_free(p); } };

using Repo = std::unique_ptr<git_repository, RepoDeleter>;
using Commit = std::unique_ptr<git_commit, CommitDeleter>;
using Tree = std::unique_ptr<git_tree, TreeDeleter>;
using Index = std::unique_ptr<git_index, IndexDeleter>;
using Object = std::unique_ptr<git_object, ObjectDeleter>;
using Reference = std::unique_ptr<git_reference, ReferenceDeleter>;
using Signature = std::unique_ptr<git_signature, SignatureDeleter>;
using Revwalk = std::unique_ptr<git_revwalk, RevwalkDeleter>;
using Config = std::unique_ptr<git_config, ConfigDeleter>;
using Blob = std::unique_ptr<git_blob, BlobDeleter>;
using TreeBuilder = std::unique_ptr<git_treebuilder, TreeBuilderDeleter>;
using Worktree = std::unique_ptr<git_worktree, WorktreeDeleter>;
using ConflictIter = std::unique_ptr<git_index_conflict_iterator, ConflictIterDeleter>;
using ConfigIter = std::unique_ptr<git_config_iterator, ConfigIterDeleter>;

/// Initialises the git library once per process; every operation calls it first.
void ensure_git();

/// The git library's message for the last failure on this thread (its class text when it left
/// none).
std::string git_message();

/// An `Error` holding `git_message()` when `rc` reports a failure.
base::Status git_check(int rc);

/// Opens the repository whose working folder (or git folder) is exactly `folder`: no search
/// upwards, so a package folder without its own repository never picks up an enclosing one.
base::Result<Repo> open_repo(const std::string& folder);

/// The commit a revision names after peeling; an error with the library's message otherwise.
base::Result<Commit> resolve_commit(git_repository* repo, const std::string& revision);

/// The 40-character lower-case id of an object id.
std::string oid_text(const git_oid& id);

}  // namespace wendro::daemon::registry
