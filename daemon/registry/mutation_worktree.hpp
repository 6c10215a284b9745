#pragma once

#include <git2.h>

#include <cstdint>
#include <string>

#include "base/result.hpp"

namespace wendro::daemon::registry {

/// What a change job holds between creating its worktree and the user's decision.
struct MutationWorktree {
  std::string path;    ///< the worktree folder
  std::string branch;  ///< "mutation/{job}"
  git_oid base{};      ///< the commit the change started from
};

/// "mutation/{job}" and "m{job}".
std::string mutation_branch_name(uint64_t job);
std::string mutation_worktree_name(uint64_t job);

/// Creates branch "mutation/{job}" at `base_revision` (replacing one of that name) and a linked
/// worktree "m{job}" of it at `worktree_folder`.
base::Result<MutationWorktree> create_mutation_worktree(const std::string& app_folder,
                                                        const std::string& base_revision,
                                                        uint64_t job,
                                                        const std::string& worktree_folder);

/// Makes the change the app's current version, unless `user` moved to something the change
/// does not descend from; then removes the worktree and its branch.
base::Status accept_mutation(const std::string& app_folder, uint64_t job,
                             const MutationWorktree& worktree);

/// Makes a rebuilt version current whatever `user` holds, keeping the replaced tip on a
/// "backup/before-regen-{n}" branch, whose name it returns.
base::Result<std::string> accept_regenerated(const std::string& app_folder, uint64_t job,
                                             const MutationWorktree& worktree);

/// Removes every change worktree registration ("m{n}", with its working tree) and change branch
/// ("mutation/{n}") of the app's repository: what jobs of an earlier daemon run left, for the
/// start-up, when no job exists. Returns how many it removed.
base::Result<int> clear_mutation_debris(const std::string& app_folder);

/// Removes the worktree folder, its registration and its branch; parts already gone are skipped.
base::Status remove_mutation_worktree(const std::string& app_folder, uint64_t job,
                                      const MutationWorktree& worktree);

}  // namespace wendro::daemon::registry
