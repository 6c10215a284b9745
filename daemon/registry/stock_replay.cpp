/*
 * Turns package folders into git trees and re-applies the user's commits on top of another commit.
 * The list from list_user_changes goes to replay_user_changes, which merges each commit onto the
 * result of the one before. The root manifest and intent text get merges of their own, while a
 * conflict in another file ends the replay with its paths. No branch moves here: new commits stay
 * unreferenced until a caller points a branch at the returned tip.
 */
#include "daemon/registry/stock_replay.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <system_error>
#include <type_traits>

#include "daemon/registry/app_repo.hpp"
#include "daemon/registry/git_handles.hpp"
#include "daemon/registry/registry_manifest.hpp"
#include "daemon/core/utf8.hpp"

namespace fs = std::filesystem;

namespace wendro::daemon::registry {
namespace {

// Types are compared first, so the integer 1 and the float 1.0 count as different. The visit then
// supplies the concrete type of `a`, and `b` is read as that same type to compare the values.
bool nodes_equal(const toml::node& a, const toml::node& b) {
  if (a.type() != b.type()) return false;
  return a.visit([&](const auto& av) {
    using T = std::remove_cvref_t<decltype(av)>;
    const T* bv = b.as<T>();
    return bv != nullptr && av == *bv;
  });
}

void copy_into(toml::table& result, const std::string& key, const toml::node& value) {
  value.visit([&](const auto& v) { result.insert_or_assign(key, v); });
}

// An absent file and one that doesn't parse both give an empty table, so in the manifest merge
// such a user version contributes no keys.
toml::table parse_table_or_empty(const std::optional<std::string>& text) {
  if (!text) return {};
  try {
    return toml::parse(*text);
  } catch (const toml::parse_error&) {
    return {};
  }
}

// Lines as a text splits into them: at line feeds, a carriage return before one dropped, no
// empty piece after a final line feed.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // For "a\nb\n" the second line feed sets `start` to 4, the size of the text, so the loop ends
  // without an empty third line.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

base::Result<Tree> commit_tree(const git_commit* commit) {
  git_tree* raw = nullptr;
  WENDRO_TRY(git_check(git_commit_tree(&raw, commit)));
  return Tree(raw);
}

// Puts `text` as the only entry of `path` into the index.
base::Status replace_in_index(git_repository* repo, git_index* index, const std::string& path,
                              const std::string& text) {
  // Removing the path also drops its conflict entries, so the merged text becomes the one settled
  // version and the index can be written as a tree.
  WENDRO_TRY(git_check(git_index_remove_bypath(index, path.c_str())));
  git_oid blob;
  WENDRO_TRY(git_check(git_blob_create_from_buffer(&blob, repo, text.data(), text.size())));
  git_index_entry entry;
  std::memset(&entry, 0, sizeof entry);
  entry.mode = GIT_FILEMODE_BLOB;
  entry.id = blob;
  entry.file_size = static_cast<uint32_t>(text.size());
  entry.path = path.c_str();
  return git_check(git_index_add(index, &entry));
}

}  // namespace

// Recurses into subfolders and writes one tree object per level. Equal content gives an equal id
// in whatever order the listing comes, because git keeps tree entries sorted; update_stock relies
// on this to tell whether a stock version is new.
base::Result<git_oid> tree_from_dir(git_repository* repo, const std::string& folder) {
  git_treebuilder* raw = nullptr;
  WENDRO_TRY(git_check(git_treebuilder_new(&raw, repo, nullptr)));
  TreeBuilder builder(raw);
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return base::Error("listing " + folder + ": " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    std::string shown = core::utf8_lossy(name);
    if (shown == ".git" || shown.ends_with("~") || shown.starts_with(".#")) continue;
    std::string path = it->path().string();
    struct stat st;
    // lstat doesn't follow links, so a link is neither a regular file nor a folder below and is
    // left out.
    if (::lstat(path.c_str(), &st) != 0) {
      return base::errno_error("reading " + path, errno);
    }
    git_oid id;
    if (S_ISREG(st.st_mode)) {
      git_oid blob;
      if (git_blob_create_from_disk(&blob, repo, path.c_str()) < 0) {
        return base::Error(git_message());
      }
      id = blob;
      WENDRO_TRY(git_check(git_treebuilder_insert(nullptr, builder.get(), name.c_str(), &id,
                                                  GIT_FILEMODE_BLOB)));
    } else if (S_ISDIR(st.st_mode)) {
      WENDRO_TRY_ASSIGN(id, tree_from_dir(repo, path));
      WENDRO_TRY(git_check(git_treebuilder_insert(nullptr, builder.get(), name.c_str(), &id,
                                                  GIT_FILEMODE_TREE)));
    }
  }
  git_oid tree;
  WENDRO_TRY(git_check(git_treebuilder_write(&tree, builder.get())));
  return tree;
}

base::Status copy_app_dir(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return base::Error("creating " + to + ": " + ec.message());
  fs::directory_iterator it(from, ec);
  if (ec) return base::Error("listing " + from + ": " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    // Only `.git` is skipped, so a name that tree_from_dir leaves out, such as `notes~`, still
    // reaches the copy.
    if (name == ".git") continue;
    std::string dest = (fs::path(to) / name).string();
    std::error_code type_ec;
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) {
      WENDRO_TRY(copy_app_dir(it->path().string(), dest));
    } else {
      fs::copy_file(it->path(), dest, fs::copy_options::overwrite_existing, ec);
      if (ec) return base::Error("copying " + it->path().string() + ": " + ec.message());
    }
  }
  return {};
}

// A key the user changed wins even if `result` changed it too, and an untouched key leaves
// `result` alone. With `base` at 1 and `result` at 2, a `changed` value of 1 keeps 2, while 3
// gives 3. Only keys present in `changed` are visited, so one it dropped stays in `result`.
void merge_manifest_tables(const toml::table& base, const toml::table& changed,
                           toml::table& result) {
  for (const auto& [key, value] : changed) {
    std::string k(key.str());
    if (const toml::node* b = base.get(k)) {
      toml::node* r = result.get(k);
      // Recursing keeps the merge per key; copying the whole table would overwrite what `result`
      // alone changed inside it.
      if (b->is_table() && value.is_table() && r && r->is_table()) {
        merge_manifest_tables(*b->as_table(), *value.as_table(), *r->as_table());
        continue;
      }
      if (nodes_equal(*b, value)) continue;
    }
    copy_into(result, k, value);
  }
}

base::Result<std::vector<git_oid>> list_user_changes(git_repository* repo, const git_oid& base) {
  WENDRO_TRY_ASSIGN(Commit user, resolve_commit(repo, "refs/heads/user"));
  git_revwalk* raw = nullptr;
  WENDRO_TRY(git_check(git_revwalk_new(&raw, repo)));
  Revwalk walk(raw);
  WENDRO_TRY(git_check(git_revwalk_push(walk.get(), git_commit_id(user.get()))));
  // Hiding `base` hides its ancestors too, so the list is empty when `base` reaches `user`.
  WENDRO_TRY(git_check(git_revwalk_hide(walk.get(), &base)));
  WENDRO_TRY(git_check(git_revwalk_simplify_first_parent(walk.get())));
  std::vector<git_oid> ids;
  git_oid id;
  for (;;) {
    int rc = git_revwalk_next(&id, walk.get());
    if (rc == GIT_ITEROVER) break;
    WENDRO_TRY(git_check(rc));
    ids.push_back(id);
  }
  // The walk yields the newest commit first, but the replay needs each change after those it
  // builds on.
  std::reverse(ids.begin(), ids.end());
  return ids;
}

// With `ancestor` "a\n", `ours` "a\nc\n\n" and `theirs` "a\nb\n", the added part is "b\n" and the
// result "a\nc\nb\n". When `theirs` doesn't begin with `ancestor`, because earlier text was
// edited, its whole text counts as added.
std::string merge_intent_text(const std::string& ancestor, const std::string& ours,
                              const std::string& theirs) {
  std::string added = theirs.starts_with(ancestor) ? theirs.substr(ancestor.size()) : theirs;
  std::string merged = ours;
  while (!merged.empty() && std::isspace(static_cast<unsigned char>(merged.back()))) {
    merged.pop_back();
  }
  for (const auto& line : split_lines(added)) merged += "\n" + line;
  merged += "\n";
  return merged;
}

// Works like a chain of cherry-picks: what a commit did to its first parent is merged onto
// `current`, which starts at `onto` and advances to each new commit. An empty list returns `onto`
// as the tip. A conflict or error returns at once and abandons the commits made so far.
base::Result<ReplayOutcome> replay_user_changes(git_repository* repo,
                                                const std::vector<git_oid>& commits,
                                                const git_oid& onto) {
  WENDRO_TRY_ASSIGN(Signature sig, commit_signature());
  git_commit* current_raw = nullptr;
  WENDRO_TRY(git_check(git_commit_lookup(&current_raw, repo, &onto)));
  Commit current(current_raw);

  for (const git_oid& id : commits) {
    git_commit* c_raw = nullptr;
    WENDRO_TRY(git_check(git_commit_lookup(&c_raw, repo, &id)));
    Commit change(c_raw);
    if (git_commit_parentcount(change.get()) == 0) {
      return base::Error("commit " + oid_text(id) + " has no parent");
    }
    git_commit* p_raw = nullptr;
    WENDRO_TRY(git_check(git_commit_parent(&p_raw, change.get(), 0)));
    Commit parent(p_raw);
    WENDRO_TRY_ASSIGN(Tree ancestor, commit_tree(parent.get()));
    WENDRO_TRY_ASSIGN(Tree ours, commit_tree(current.get()));
    WENDRO_TRY_ASSIGN(Tree theirs, commit_tree(change.get()));

    git_index* index_raw = nullptr;
    WENDRO_TRY(git_check(git_merge_trees(&index_raw, repo, ancestor.get(), ours.get(),
                                         theirs.get(), nullptr)));
    Index index(index_raw);

    if (git_index_has_conflicts(index.get())) {
      std::vector<std::string> paths;
      git_index_conflict_iterator* it_raw = nullptr;
      WENDRO_TRY(git_check(git_index_conflict_iterator_new(&it_raw, index.get())));
      ConflictIter it(it_raw);
      const git_index_entry *anc = nullptr, *our = nullptr, *their = nullptr;
      while (git_index_conflict_next(&anc, &our, &their, it.get()) == 0) {
        // A side is null where the file doesn't exist, for instance when stock deleted a file the
        // user edited, so the path comes from an entry that is there.
        const git_index_entry* e = our ? our : (their ? their : anc);
        if (!e) continue;
        std::string path = core::utf8_lossy(e->path);
        // These two are resolved below. The full path is compared, so `sub/manifest.toml` still
        // counts as a conflict.
        if (path == "INTENT.md" || path == "manifest.toml") continue;
        paths.push_back(std::move(path));
      }
      if (!paths.empty()) return ReplayOutcome(Conflicts{std::move(paths)});
    }

    // This runs even when the tree merge found no conflict in these files: if the change touched
    // one, the line-merged text is replaced by the result of the file's own rule.
    for (const char* file : {"manifest.toml", "INTENT.md"}) {
      auto a = read_tree_text(repo, ancestor.get(), file);
      auto o = read_tree_text(repo, ours.get(), file);
      auto t = read_tree_text(repo, theirs.get(), file);
      if (t == a) continue;
      std::string merged;
      if (std::string(file) == "manifest.toml") {
        toml::table base_table = parse_table_or_empty(a);
        toml::table ours_table = parse_table_or_empty(o);
        toml::table theirs_table = parse_table_or_empty(t);
        toml::table result = ours_table;
        merge_manifest_tables(base_table, theirs_table, result);
        std::string ours_version = ours_table["version"].value<std::string>().value_or("0");
        // Set after the merge, which may have carried over the version from the user's commit. The
        // new one follows from the `ours` side instead, where an absent or non-string version
        // counts as "0".
        result.insert_or_assign("version", next_version(ours_version));
        std::ostringstream out;
        try {
          out << result;
        } catch (const std::exception& e) {
          return base::Error(std::string("writing manifest.toml: ") + e.what());
        }
        merged = out.str();
      } else {
        merged = merge_intent_text(a.value_or(""), o.value_or(""), t.value_or(""));
      }
      WENDRO_TRY(replace_in_index(repo, index.get(), file, merged));
    }
    // git refuses to write a tree from an index with conflicts, so whatever is still open ends the
    // replay here.
    if (git_index_has_conflicts(index.get())) {
      return ReplayOutcome(Conflicts{{"manifest.toml"}});
    }

    git_oid tree_id;
    WENDRO_TRY(git_check(git_index_write_tree_to(&tree_id, index.get(), repo)));
    git_tree* tree_raw = nullptr;
    WENDRO_TRY(git_check(git_tree_lookup(&tree_raw, repo, &tree_id)));
    Tree tree(tree_raw);
    const char* msg = git_commit_message(change.get());
    // Keeping the message carries its Request lines along for collect_requests; one that isn't
    // valid UTF-8 becomes empty.
    std::string message = msg && core::valid_utf8(msg) ? msg : "";
    const git_commit* parents[] = {current.get()};
    git_oid new_id;
    WENDRO_TRY(git_check(git_commit_create(&new_id, repo, nullptr, sig.get(), sig.get(), nullptr,
                                           message.c_str(), tree.get(), 1, parents)));
    git_commit* next_raw = nullptr;
    WENDRO_TRY(git_check(git_commit_lookup(&next_raw, repo, &new_id)));
    current.reset(next_raw);
  }
  return ReplayOutcome(Replayed{*git_commit_id(current.get())});
}

std::vector<std::string> collect_requests(git_repository* repo, const std::vector<git_oid>& ids) {
  std::vector<std::string> requests;
  for (const git_oid& id : ids) {
    git_commit* raw = nullptr;
    // A commit that can't be read is skipped, as the return type has no room for an error.
    if (git_commit_lookup(&raw, repo, &id) < 0) continue;
    Commit commit(raw);
    // All of them: a version rebuilt on an earlier stock carries every request it replaced.
    const char* message = git_commit_message(commit.get());
    for (auto& line : request_lines_of_message(message ? message : "")) {
      requests.push_back(std::move(line));
    }
  }
  return requests;
}

}  // namespace wendro::daemon::registry
