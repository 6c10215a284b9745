/*
 * Carries out the history requests on an app that is already resolved and turns each outcome into
 * a JSON-RPC reply. The two calls that change the repository first refuse an app with a job at
 * work, then change it, read the version from the folder as it now stands, log and announce the
 * update. Listing the history takes no such check.
 */
#include "daemon/registry/history_methods.hpp"

#include <sys/stat.h>

#include "base/log.hpp"
#include "daemon/core/app_busy.hpp"
#include "daemon/registry/app_history.hpp"
#include "daemon/registry/app_refs.hpp"
#include "daemon/registry/app_repo.hpp"
#include "daemon/registry/registry_manifest.hpp"
#include "daemon/registry/registry_paths.hpp"

namespace wendro::daemon::registry {
namespace {

std::string version_or_empty(const std::string& folder) {
  auto manifest = load_package_manifest(folder);
  // An unreadable manifest gives an empty version instead of an error, because by then the
  // repository has already been changed and the reply must still say so.
  return manifest ? manifest->version : "";
}

}  // namespace

proto::RpcResult reset_to_stock(const core::StatePtr& state, const proto::AppInfo& app) {
  if (!app.builtin || !is_stock_repo(app.path)) {
    return proto::rpc_error(proto::kAppStateForbids, app.name + " isn't a built-in app");
  }
  if (app_has_live_job(*state, app.id)) {
    return proto::rpc_error(proto::kAppStateForbids, app.name + " is being changed right now");
  }
  auto moved = reset_repo_to_stock(app.path);
  if (!moved) return proto::rpc_error(proto::kInternalError, moved.error().to_string());
  std::string version = version_or_empty(app.path);
  nlohmann::json backup = nullptr;
  // Two layers: the result says whether the reset worked, the optional inside whether anything
  // moved. An app already at stock leaves it empty, so the reply has a null backup and nothing is
  // logged or announced.
  if (*moved) {
    backup = **moved;
    base::log_line(app.id + ": reset to stock " + version + "; previous version kept as " +
                   **moved);
    core::emit_event(*state, core::AppUpdatedEvent{app.id, version});
    core::emit_event(*state, core::AppsChangedEvent{});
  }
  return nlohmann::json{{"version", version}, {"backup", backup}};
}

proto::RpcResult history_reply(const proto::AppInfo& app) {
  struct stat st;
  // lstat accepts whatever is named .git, be it a folder, a file or a link. Without one the reply
  // is an empty list, while a repository that can't be read is an error.
  if (::lstat(join_path(app.path, ".git").c_str(), &st) != 0) return nlohmann::json::array();
  auto entries = app_history(app.path);
  if (!entries) return proto::rpc_error(proto::kInternalError, entries.error().to_string());
  nlohmann::json out = nlohmann::json::array();
  for (const auto& e : *entries) out.push_back(history_entry_json(e));
  return out;
}

proto::RpcResult rollback_reply(const core::StatePtr& state, const proto::AppInfo& app,
                                const std::string& commit) {
  // The mark keeps jobs off the app until the rollback is done, closing the gap between the
  // busy check and the history write.
  auto mark = core::AppBusyMark::claim(state, app.id);
  if (!mark) {
    return proto::rpc_error(proto::kAppStateForbids, app.name + " is being changed right now");
  }
  // Set by rollback_app to tell a bad revision from a failed write; it only matters when the call
  // fails.
  bool refused = false;
  auto restored = rollback_app(app.path, commit, &refused);
  if (!restored) {
    // A revision that names no version is the caller's; a repository that can't be written
    // (a full disk) is ours.
    return proto::rpc_error(refused ? proto::kInvalidParams : proto::kInternalError,
                            restored.error().to_string());
  }
  std::string version = version_or_empty(app.path);
  base::log_line(app.id + ": rolled back to " + *restored + " (" + version + ")");
  core::emit_event(*state, core::AppUpdatedEvent{app.id, version});
  return nlohmann::json{{"restored", *restored}, {"version", version}};
}

}  // namespace wendro::daemon::registry
