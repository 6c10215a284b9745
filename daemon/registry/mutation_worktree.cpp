#include "daemon/registry/mutation_worktree.hpp"

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>
#include <system_error>

#include "daemon/registry/app_repo.hpp"
#include "daemon/registry/git_handles.hpp"

namespace fs = std::filesystem;

namespace wendro::daemon::registry {
namespace {

base::Status remove_folder(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return {};
  fs::remove_all(path, ec);
  if (ec) return base::Error("removing " + path + ": " + ec.message());
  return {};
}

// Prunes the worktree registration `name` if there is one, valid or not. A registration that
// git no longer recognises (an add cut short by a full disk leaves its folder half written) is
// removed as a folder, or the next add of that name fails with "directory exists".
base::Status prune_worktree(git_repository* repo, const std::string& name) {
  git_worktree* raw = nullptr;
  if (git_worktree_lookup(&raw, repo, name.c_str()) == 0) {
    Worktree wt(raw);
    git_worktree_prune_options opts = GIT_WORKTREE_PRUNE_OPTIONS_INIT;
    opts.flags = GIT_WORKTREE_PRUNE_VALID | GIT_WORKTREE_PRUNE_WORKING_TREE;
    WENDRO_TRY(git_check(git_worktree_prune(wt.get(), &opts)));
  }
  return remove_folder(std::string(git_repository_commondir(repo)) + "worktrees/" + name);
}

base::Status delete_branch(git_repository* repo, const std::string& branch) {
  git_reference* raw = nullptr;
  if (git_branch_lookup(&raw, repo, branch.c_str(), GIT_BRANCH_LOCAL) != 0) return {};
  Reference ref(raw);
  return git_check(git_branch_delete(ref.get()));
}

// "m{digits}" and "mutation/{digits}": the names a job gives its worktree and branch.
bool numbered(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
  for (char c : name.substr(prefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Makes the worktree and branch once the branch exists; the caller removes both on failure.
base::Status add_worktree(git_repository* repo, git_reference* branch, const std::string& name,
                          const std::string& worktree_folder) {
  WENDRO_TRY(remove_folder(worktree_folder));
  fs::path parent = fs::path(worktree_folder).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return base::Error("creating " + parent.string() + ": " + ec.message());
  }
  git_worktree_add_options opts = GIT_WORKTREE_ADD_OPTIONS_INIT;
  opts.ref = branch;
  git_worktree* wt_raw = nullptr;
  if (git_worktree_add(&wt_raw, repo, name.c_str(), worktree_folder.c_str(), &opts) < 0) {
    return base::Error(git_message()).context("creating the mutation worktree");
  }
  git_worktree_free(wt_raw);
  return {};
}

}  // namespace

std::string mutation_branch_name(uint64_t job) { return "mutation/" + std::to_string(job); }
std::string mutation_worktree_name(uint64_t job) { return "m" + std::to_string(job); }

base::Result<MutationWorktree> create_mutation_worktree(const std::string& app_folder,
                                                        const std::string& base_revision,
                                                        uint64_t job,
                                                        const std::string& worktree_folder) {
  auto opened = open_repo(app_folder);
  if (!opened) return std::move(opened).error().context("opening the app's repository");
  Repo repo = std::move(opened).value();
  WENDRO_TRY_ASSIGN(Commit base, resolve_commit(repo.get(), base_revision));

  // A registration left by a failed job or a crash would hold the branch and the name; the
  // job that reuses the id must not fail on it.
  std::string name = mutation_worktree_name(job);
  WENDRO_TRY(prune_worktree(repo.get(), name));

  std::string branch = mutation_branch_name(job);
  git_reference* branch_raw = nullptr;
  if (git_branch_create(&branch_raw, repo.get(), branch.c_str(), base.get(), 1) < 0) {
    auto failed = base::Error(git_message());
    // A full disk can stop it after the reference but before its log was written.
    (void)delete_branch(repo.get(), branch);
    return failed;
  }
  Reference branch_ref(branch_raw);

  auto added = add_worktree(repo.get(), branch_ref.get(), name, worktree_folder);
  if (!added) {
    // The job that fails here never gets a worktree to discard: whatever the attempt made
    // goes now, so the branch and the name are free for the next job with this number.
    branch_ref.reset();
    (void)remove_folder(worktree_folder);
    (void)prune_worktree(repo.get(), name);
    (void)delete_branch(repo.get(), branch);
    return std::move(added).error();
  }
  return MutationWorktree{worktree_folder, branch, *git_commit_id(base.get())};
}

base::Status accept_mutation(const std::string& app_folder, uint64_t job,
                             const MutationWorktree& worktree) {
  WENDRO_TRY_ASSIGN(Repo repo, open_repo(app_folder));
  WENDRO_TRY_ASSIGN(Commit result, resolve_commit(repo.get(), "refs/heads/" + worktree.branch));
  WENDRO_TRY_ASSIGN(Commit tip, resolve_commit(repo.get(), "refs/heads/user"));
  const git_oid* result_id = git_commit_id(result.get());
  const git_oid* tip_id = git_commit_id(tip.get());
  if (!git_oid_equal(tip_id, &worktree.base)) {
    int rc = git_graph_descendant_of(repo.get(), result_id, tip_id);
    if (rc < 0) return base::Error(git_message());
    if (rc == 0) {
      return base::Error("the app changed while this mutation was being made; try again");
    }
  }
  WENDRO_TRY(move_branch(repo.get(), "user", *result_id, "accept mutation " + std::to_string(job)));
  WENDRO_TRY(checkout_branch(repo.get(), "user"));
  repo.reset();
  return remove_mutation_worktree(app_folder, job, worktree);
}

base::Result<std::string> accept_regenerated(const std::string& app_folder, uint64_t job,
                                             const MutationWorktree& worktree) {
  WENDRO_TRY_ASSIGN(Repo repo, open_repo(app_folder));
  WENDRO_TRY_ASSIGN(Commit result, resolve_commit(repo.get(), "refs/heads/" + worktree.branch));
  WENDRO_TRY_ASSIGN(std::string backup, backup_user_branch(repo.get(), "before-regen"));
  WENDRO_TRY(move_branch(repo.get(), "user", *git_commit_id(result.get()),
                         "regenerated changes (" + std::to_string(job) + ")"));
  WENDRO_TRY(checkout_branch(repo.get(), "user"));
  repo.reset();
  WENDRO_TRY(remove_mutation_worktree(app_folder, job, worktree));
  return backup;
}

base::Status remove_mutation_worktree(const std::string& app_folder, uint64_t job,
                                      const MutationWorktree& worktree) {
  WENDRO_TRY_ASSIGN(Repo repo, open_repo(app_folder));
  WENDRO_TRY(remove_folder(worktree.path));
  WENDRO_TRY(prune_worktree(repo.get(), mutation_worktree_name(job)));
  return delete_branch(repo.get(), worktree.branch);
}

base::Result<int> clear_mutation_debris(const std::string& app_folder) {
  WENDRO_TRY_ASSIGN(Repo repo, open_repo(app_folder));
  int removed = 0;
  std::error_code ec;
  fs::path admin = fs::path(git_repository_commondir(repo.get())) / "worktrees";
  std::vector<std::string> names;
  for (fs::directory_iterator it(admin, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (numbered(name, "m")) names.push_back(name);
  }
  for (const auto& name : names) {
    WENDRO_TRY(prune_worktree(repo.get(), name));
    ++removed;
  }
  git_branch_iterator* iter_raw = nullptr;
  WENDRO_TRY(git_check(git_branch_iterator_new(&iter_raw, repo.get(), GIT_BRANCH_LOCAL)));
  std::vector<std::string> branches;
  {
    std::unique_ptr<git_branch_iterator, decltype(&git_branch_iterator_free)> iter(
        iter_raw, git_branch_iterator_free);
    git_reference* ref = nullptr;
    git_branch_t type;
    while (git_branch_next(&ref, &type, iter.get()) == 0) {
      const char* name = nullptr;
      if (git_branch_name(&name, ref) == 0 && name && numbered(name, "mutation/")) {
        branches.emplace_back(name);
      }
      git_reference_free(ref);
    }
  }
  for (const auto& branch : branches) {
    WENDRO_TRY(delete_branch(repo.get(), branch));
    ++removed;
  }
  return removed;
}

}  // namespace wendro::daemon::registry
