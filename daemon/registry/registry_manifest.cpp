/*
 * Reads manifests from two places: a package folder, and the tip of the repository's stock branch,
 * which is read from git's objects and not from the working files.
 */
#include "daemon/registry/registry_manifest.hpp"

#include "daemon/registry/app_repo.hpp"
#include "daemon/registry/git_handles.hpp"
#include "proto/manifest_helpers.hpp"

namespace wendro::daemon::registry {

base::Result<proto::Manifest> load_package_manifest(const std::string& folder) {
  return proto::load_manifest(folder);
}

std::string package_version(const std::string& folder) {
  auto manifest = proto::load_manifest(folder);
  return manifest ? manifest->version : "?";
}

// Failures on the way, from opening the repository to parsing the text, all give nullopt, so a
// caller can't tell a missing stock branch from a broken manifest.
std::optional<proto::Manifest> read_stock_manifest(const std::string& folder) {
  auto repo = open_repo(folder);
  if (!repo) return std::nullopt;
  auto commit = resolve_commit(repo->get(), "refs/heads/stock");
  if (!commit) return std::nullopt;
  git_tree* raw = nullptr;
  if (git_commit_tree(&raw, commit->get()) < 0) return std::nullopt;
  Tree tree(raw);
  auto text = read_tree_text(repo->get(), tree.get(), "manifest.toml");
  if (!text) return std::nullopt;
  auto manifest = proto::parse_manifest_str(*text);
  if (!manifest) return std::nullopt;
  return std::move(manifest).value();
}

std::string next_version(std::string_view version) { return proto::bump_version(version); }

}  // namespace wendro::daemon::registry
