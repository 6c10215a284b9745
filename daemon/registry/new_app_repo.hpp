#pragma once

#include <string>

#include "base/result.hpp"
#include "proto/manifest.hpp"

namespace wendro::daemon::registry {

/// Gives the staged package the app id (rewriting `manifest.toml` only when its `id` differs),
/// then loads and validates it and checks that its entry page exists.
base::Result<proto::Manifest> set_manifest_id(const std::string& staged_folder,
                                              const std::string& app_id);

/// The first `INTENT.md` of a generated app.
std::string initial_intent_text(const std::string& app_id, const std::string& version,
                                const std::string& summary, const std::string& request);

/// Turns a staged package into the app folder `{apps_dir}/{app_id}` with a fresh repository
/// whose one commit both `stock` and `user` name; returns the app folder.
base::Result<std::string> create_app_repo(const std::string& apps_dir,
                                          const std::string& staged_folder,
                                          const std::string& app_id, const std::string& version,
                                          const std::string& summary,
                                          const std::string& request);

/// A finished generation: `set_manifest_id` on the staged folder with the new id, then
/// `create_app_repo` with the manifest's version. Returns the app folder.
base::Result<std::string> install_generated_app(const std::string& apps_dir,
                                                const std::string& staged_folder,
                                                const std::string& app_id,
                                                const std::string& summary,
                                                const std::string& request);

/// The names the change jobs know these by: `stamp_manifest_id` is `set_manifest_id`.
inline base::Result<proto::Manifest> stamp_manifest_id(const std::string& staged_folder,
                                                       const std::string& app_id) {
  return set_manifest_id(staged_folder, app_id);
}

}  // namespace wendro::daemon::registry
