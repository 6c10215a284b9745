/*
 * Turns a staged package folder into an installed app with its own git repository.
 * install_generated_app first settles the id in the manifest, then create_app_repo writes the
 * intent log, moves the folder under the apps directory and has init_repo commit it. A failure
 * before the move leaves no app folder behind, and a failure after it deletes the folder again.
 */
#include "daemon/registry/new_app_repo.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <system_error>

#include <toml++/toml.h>

#include "base/file_io.hpp"
#include "daemon/registry/app_repo.hpp"
#include "daemon/registry/git_handles.hpp"
#include "daemon/registry/registry_manifest.hpp"
#include "daemon/registry/registry_paths.hpp"

namespace fs = std::filesystem;

namespace wendro::daemon::registry {
namespace {

// The intent log sets the request between backticks, so one inside it would end the code span
// early; each becomes an apostrophe.
std::string without_backticks(std::string text) {
  for (char& c : text) {
    if (c == '`') c = '\'';
  }
  return text;
}

// Everything from `git init` on; the caller deletes the folder when it fails.
base::Status init_repo(const std::string& folder, const std::string& summary,
                       const std::string& request) {
  ensure_git();
  git_repository* raw = nullptr;
  if (git_repository_init(&raw, folder.c_str(), 0) < 0) {
    return base::Error(git_message()).context("git init");
  }
  Repo repo(raw);
  WENDRO_TRY_ASSIGN(Tree tree, stage_working_tree(repo.get()));
  WENDRO_TRY_ASSIGN(Signature sig, commit_signature());
  std::string message = summary + "\n\nRequest: " + request + "\n";
  git_oid commit_id;
  // The null ref name keeps this call from moving any branch, and with 0 parents the commit is the
  // root of the history. The branches made below are what make it reachable.
  WENDRO_TRY(git_check(git_commit_create(&commit_id, repo.get(), nullptr, sig.get(), sig.get(),
                                         nullptr, message.c_str(), tree.get(), 0, nullptr)));
  git_commit* commit_raw = nullptr;
  WENDRO_TRY(git_check(git_commit_lookup(&commit_raw, repo.get(), &commit_id)));
  Commit commit(commit_raw);
  for (const char* branch : {"stock", "user"}) {
    git_reference* ref = nullptr;
    WENDRO_TRY(git_check(git_branch_create(&ref, repo.get(), branch, commit.get(), 0)));
    git_reference_free(ref);
  }
  // With HEAD on user, a commit made on HEAD moves that branch and leaves stock where it is.
  return git_check(git_repository_set_head(repo.get(), "refs/heads/user"));
}

}  // namespace

base::Result<proto::Manifest> set_manifest_id(const std::string& staged_folder,
                                              const std::string& app_id) {
  std::string path = join_path(staged_folder, "manifest.toml");
  auto text = base::read_file(path);
  if (!text) return base::Error("the app has no manifest.toml");
  toml::table table;
  try {
    table = toml::parse(*text, path);
  } catch (const toml::parse_error& e) {
    std::ostringstream msg;
    msg << e.description() << " at line " << e.source().begin.line << ", column "
        << e.source().begin.column;
    return base::Error(msg.str()).context("reading " + path);
  }
  auto current = table["id"].value<std::string>();
  // A missing or non-string id also counts as different. The rewrite prints the parsed table,
  // which loses the file's comments and layout, so a manifest that already has the id is left
  // untouched.
  if (!current || *current != app_id) {
    table.insert_or_assign("id", app_id);
    std::ostringstream out;
    out << table << "\n";
    WENDRO_TRY(base::write_file_atomic(path, out.str()));
  }
  // Loaded from disk after the rewrite, so the returned manifest carries the new id.
  WENDRO_TRY_ASSIGN(proto::Manifest manifest, load_package_manifest(staged_folder));
  struct stat st;
  std::string entry = join_path(staged_folder, manifest.entry);
  // stat follows links: a link to a regular file passes, a directory or a dangling link doesn't.
  if (::stat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return base::Error("the app's entry page " + manifest.entry + " is missing");
  }
  return manifest;
}

std::string initial_intent_text(const std::string& app_id, const std::string& version,
                                const std::string& summary, const std::string& request) {
  return "# " + app_id + ": intent log\n\n" +
         "Append-only. Each entry records what a version was asked to do, and why.\n\n" +
         "## " + version + " (stock, generated)\n" +
         "Request: the user ran `" + without_backticks(request) + "`.\n" +
         "Result: " + summary + "\n";
}

base::Result<std::string> create_app_repo(const std::string& apps_dir,
                                          const std::string& staged_folder,
                                          const std::string& app_id, const std::string& version,
                                          const std::string& summary,
                                          const std::string& request) {
  std::string folder = join_path(apps_dir, app_id);
  std::error_code ec;
  // symlink_status doesn't follow links, so even a dangling link at that path counts as taken.
  if (fs::exists(fs::symlink_status(folder, ec))) {
    return base::Error("an app called " + app_id + " is already installed");
  }
  // Has to come before init_repo, so that the log is among the files of the first commit.
  WENDRO_TRY(base::write_file_atomic(join_path(staged_folder, "INTENT.md"),
                                     initial_intent_text(app_id, version, summary, request)));
  fs::create_directories(apps_dir, ec);
  if (ec) return base::Error("creating " + apps_dir + ": " + ec.message());
  // A rename can't cross file systems, so the staged folder has to be on the one that holds
  // apps_dir.
  fs::rename(staged_folder, folder, ec);
  if (ec) return base::Error(ec.message()).context("moving the package to " + folder);
  auto status = init_repo(folder, summary, request);
  if (!status) {
    // The staged package was moved here, so this deletes it too and a retry needs a newly staged
    // one. An error of the removal is ignored; the caller gets the one from init_repo.
    fs::remove_all(folder, ec);
    return std::move(status).error();
  }
  return folder;
}

base::Result<std::string> install_generated_app(const std::string& apps_dir,
                                                const std::string& staged_folder,
                                                const std::string& app_id,
                                                const std::string& summary,
                                                const std::string& request) {
  WENDRO_TRY_ASSIGN(proto::Manifest manifest, set_manifest_id(staged_folder, app_id));
  return create_app_repo(apps_dir, staged_folder, app_id, manifest.version, summary, request);
}

}  // namespace wendro::daemon::registry
