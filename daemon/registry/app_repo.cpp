/*
 * Provides the git operations that app repositories are built on: committing the working folder,
 * backing up, moving and checking out branches, and reading requests and files out of commits.
 * libgit2 hands out raw pointers, which mostly go straight into owning handles so that early
 * returns free them. A commit is made in a fixed order: stage the folder into the index, write the
 * index as a tree, then commit that tree on HEAD. Questions about a repository answer with false
 * or an empty optional where the changing operations return an error.
 */
#include "daemon/registry/app_repo.hpp"

#include "daemon/core/utf8.hpp"

namespace wendro::daemon::registry {

base::Result<Signature> commit_signature() {
  // No repository has to be open when a signature is made, so the library is set up here first.
  ensure_git();
  git_signature* raw = nullptr;
  if (git_signature_now(&raw, kCommitName, kCommitEmail) < 0) return base::Error(git_message());
  return Signature(raw);
}

std::vector<std::string> request_lines_of_message(std::string_view message) {
  std::vector<std::string> lines;
  // One invalid byte anywhere discards all the lines, so callers never receive text that isn't
  // UTF-8.
  if (!core::valid_utf8(message)) return lines;
  constexpr std::string_view kPrefix = "Request: ";
  size_t start = 0;
  // `start` can equal the size after a final newline; the search then finds nothing, the empty
  // line doesn't match and the loop ends.
  while (start <= message.size()) {
    size_t end = message.find('\n', start);
    std::string_view line =
        message.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // "Request: " must open the line, and what follows is kept even when empty. "S\n\nRequest:
    // a\nRequest: b" gives "a" and "b".
    if (line.substr(0, kPrefix.size()) == kPrefix) lines.emplace_back(line.substr(kPrefix.size()));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

std::optional<std::string> request_line_of_message(std::string_view message) {
  auto lines = request_lines_of_message(message);
  if (lines.empty()) return std::nullopt;
  return std::move(lines.front());
}

std::optional<std::string> request_line(const git_commit* commit) {
  const char* message = git_commit_message(commit);
  // libgit2 may return null for the message, and a string_view must not be built from null.
  return request_line_of_message(message ? message : "");
}

base::Result<std::string> backup_user_branch(git_repository* repo, const std::string& reason) {
  WENDRO_TRY_ASSIGN(Commit tip, resolve_commit(repo, "refs/heads/user"));
  // With before-reset-2 already present, the first call takes 1 and the next one skips 1 and 2 and
  // takes 3.
  for (unsigned n = 1;; ++n) {
    std::string name = "backup/" + reason + "-" + std::to_string(n);
    git_reference* found = nullptr;
    int rc = git_branch_lookup(&found, repo, name.c_str(), GIT_BRANCH_LOCAL);
    if (rc == 0) {
      git_reference_free(found);
      continue;
    }
    // Whatever made the lookup fail, this number is where the search ends.
    git_reference* created = nullptr;
    // The final 0 means no force: a branch that already has this name makes the call fail and
    // isn't overwritten.
    if (git_branch_create(&created, repo, name.c_str(), tip.get(), 0) < 0) {
      return base::Error(git_message());
    }
    git_reference_free(created);
    return name;
  }
}

base::Status checkout_branch(git_repository* repo, const std::string& branch) {
  std::string ref = "refs/heads/" + branch;
  // HEAD is set first because the checkout below writes out whatever HEAD names.
  WENDRO_TRY(git_check(git_repository_set_head(repo, ref.c_str())));
  git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
  // Uncommitted edits and untracked files are lost here, so callers must commit or back up what
  // they want to keep. Ignored files stay, as the flag for removing them isn't set.
  opts.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_REMOVE_UNTRACKED;
  return git_check(git_checkout_head(repo, &opts));
}

bool is_stock_repo(const std::string& folder) {
  auto repo = open_repo(folder);
  if (!repo) return false;
  // Opening this one file leaves out the user's global and system settings, which the repository's
  // merged configuration would bring in.
  std::string path = std::string(git_repository_commondir(repo->get())) + "config";
  git_config* raw = nullptr;
  if (git_config_open_ondisk(&raw, path.c_str()) < 0) return false;
  Config config(raw);
  // The last value set in the file itself decides, as git would read it; values that arrive
  // through an include directive are not the repository's own.
  std::optional<std::string> value;
  git_config_iterator* it_raw = nullptr;
  if (git_config_multivar_iterator_new(&it_raw, config.get(), "wendro.origin", nullptr) < 0) {
    return false;
  }
  ConfigIter it(it_raw);
  git_config_entry* entry = nullptr;
  while (git_config_next(&entry, it.get()) == 0) {
    if (entry->include_depth == 0) value = entry->value ? entry->value : "";
  }
  return value && *value == "builtin";
}

std::optional<git_oid> commit_id_of(git_repository* repo, const std::string& revision) {
  auto commit = resolve_commit(repo, revision);
  if (!commit) return std::nullopt;
  return *git_commit_id(commit->get());
}

bool has_user_changes(const std::string& folder) {
  auto repo = open_repo(folder);
  if (!repo) return false;
  auto stock = commit_id_of(repo->get(), "refs/heads/stock");
  auto user = commit_id_of(repo->get(), "refs/heads/user");
  if (stock && user) return !git_oid_equal(&*stock, &*user);
  // With just one of the branches present the app counts as changed; with neither it doesn't.
  return stock.has_value() || user.has_value();
}

std::optional<std::string> read_tree_text(git_repository* repo, const git_tree* tree,
                                          const std::string& path) {
  git_tree_entry* entry = nullptr;
  if (git_tree_entry_bypath(&entry, tree, path.c_str()) < 0) return std::nullopt;
  git_object_t type = git_tree_entry_type(entry);
  // Type and id are copied out because the entry that owns them is freed on the next line.
  git_oid id = *git_tree_entry_id(entry);
  git_tree_entry_free(entry);
  // A path can also name a folder, which has no text to return.
  if (type != GIT_OBJECT_BLOB) return std::nullopt;
  git_blob* raw = nullptr;
  if (git_blob_lookup(&raw, repo, &id) < 0) return std::nullopt;
  Blob blob(raw);
  std::string_view bytes(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                         static_cast<size_t>(git_blob_rawsize(blob.get())));
  // Bytes that aren't UTF-8 are converted lossily, so the result may differ from the stored file.
  return core::utf8_lossy(bytes);
}

base::Result<Tree> stage_working_tree(git_repository* repo) {
  git_index* index_raw = nullptr;
  WENDRO_TRY(git_check(git_repository_index(&index_raw, repo)));
  Index index(index_raw);
  // `git_strarray` takes non-const strings, hence a local array and not a literal.
  char star[] = "*";
  char* patterns[] = {star};
  git_strarray spec{patterns, 1};
  WENDRO_TRY(git_check(git_index_add_all(index.get(), &spec, GIT_INDEX_ADD_DEFAULT, nullptr,
                                         nullptr)));
  // The second pass brings tracked files up to date and drops those deleted from the folder.
  WENDRO_TRY(git_check(git_index_update_all(index.get(), &spec, nullptr, nullptr)));
  // Writing the index to disk keeps it in step with the commit; otherwise git would compare the
  // folder with the old index and report changes.
  WENDRO_TRY(git_check(git_index_write(index.get())));
  git_oid tree_id;
  WENDRO_TRY(git_check(git_index_write_tree(&tree_id, index.get())));
  git_tree* tree_raw = nullptr;
  WENDRO_TRY(git_check(git_tree_lookup(&tree_raw, repo, &tree_id)));
  return Tree(tree_raw);
}

base::Result<git_oid> commit_working_changes(const std::string& folder,
                                             const std::string& message) {
  WENDRO_TRY_ASSIGN(Repo repo, open_repo(folder));
  WENDRO_TRY_ASSIGN(Tree tree, stage_working_tree(repo.get()));
  WENDRO_TRY_ASSIGN(Commit parent, resolve_commit(repo.get(), "HEAD"));
  WENDRO_TRY_ASSIGN(Signature sig, commit_signature());
  const git_commit* parents[] = {parent.get()};
  git_oid id;
  // Updating "HEAD" advances the branch it points to, and libgit2 requires the first parent to be
  // that branch's current tip.
  WENDRO_TRY(git_check(git_commit_create(&id, repo.get(), "HEAD", sig.get(), sig.get(), nullptr,
                                         message.c_str(), tree.get(), 1, parents)));
  return id;
}

base::Status move_branch(git_repository* repo, const std::string& branch, const git_oid& target,
                         const std::string& log_message) {
  std::string ref = "refs/heads/" + branch;
  git_reference* raw = nullptr;
  // The 1 is the force flag, which lets an existing branch be pointed elsewhere. Only the
  // reference moves; callers check out the branch afterwards to update the files.
  WENDRO_TRY(git_check(git_reference_create(&raw, repo, ref.c_str(), &target, 1,
                                            log_message.c_str())));
  git_reference_free(raw);
  return {};
}

}  // namespace wendro::daemon::registry
