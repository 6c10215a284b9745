/*
 * Works out what an app may use by matching what its manifest asks for against what its stock
 * manifest or the user has granted. Asks that nobody has settled become one pending prompt in the
 * shared state; the user's answer takes the prompt out, goes to disk and is then announced with
 * events. The state lock covers only the map of prompts and its id counter: files are read and
 * written, and events emitted, outside it.
 */
#include "daemon/services/permissions.hpp"

#include <algorithm>
#include <cstdio>

#include "base/log.hpp"
#include "daemon/registry/app_discovery.hpp"
#include "daemon/services/grants_file.hpp"
#include "daemon/services/host_patterns.hpp"
#include "daemon/services/stock_manifest.hpp"

namespace wendro::daemon::services {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

std::optional<std::string> app_folder(const core::State& state, const std::string& app_id) {
  auto app = registry::find_app(state, app_id);
  if (!app) return std::nullopt;
  return app->path;
}

}  // namespace

// Both early returns give empty grants, so an app that is not built in, or whose stock manifest
// cannot be had, must ask the user for everything.
StockGrants stock_grants(bool builtin, const std::optional<std::string>& folder,
                         const proto::Manifest& manifest) {
  if (!builtin) return {};
  auto stock = stock_manifest(folder, manifest);
  if (!stock) return {};
  return {normalize_hosts(*stock), stock->permissions.clipboard};
}

core::Grants effective_grants(const core::State& state, const std::string& app_id, bool builtin,
                              const proto::Manifest& manifest) {
  StockGrants stock = stock_grants(builtin, app_folder(state, app_id), manifest);
  GrantsMap all = load_grants(state.data_path);
  AppGrants user;
  if (auto it = all.find(app_id); it != all.end()) user = it->second;
  core::Grants grants;
  // Walks the manifest's hosts, not the stored ones, so a grant the current manifest no longer
  // asks for has no effect. With a.com and gone.com stored and b.com and A.com asked, only a.com
  // comes out.
  for (std::string& host : normalize_hosts(manifest)) {
    if (contains(stock.network, host) || user.network.contains(host)) {
      grants.network.push_back(std::move(host));
    }
  }
  grants.clipboard = manifest.permissions.clipboard && (stock.clipboard || user.clipboard);
  return grants;
}

void request_permissions(const core::StatePtr& state, const proto::AppInfo& app) {
  auto manifest = proto::load_manifest(app.path);
  if (!manifest) return;
  StockGrants stock = stock_grants(app.builtin, app.path, *manifest);
  GrantsMap all = load_grants(state->data_path);
  AppGrants user;
  if (auto it = all.find(app.id); it != all.end()) user = it->second;
  // A refusal counts only while the manifest has the version it was given for; any other version
  // may ask again.
  bool refused_here = user.denied_version == manifest->version;

  std::vector<std::string> asks;
  for (std::string& host : normalize_hosts(*manifest)) {
    if (contains(stock.network, host) || user.network.contains(host)) continue;
    // Checked per host, so a host added to the manifest without a version change is still asked
    // for.
    if (refused_here && user.denied_network.contains(host)) continue;
    asks.push_back(std::move(host));
  }
  bool clipboard = manifest->permissions.clipboard && !stock.clipboard && !user.clipboard &&
                   !(refused_here && user.denied_clipboard);
  if (asks.empty() && !clipboard) return;

  core::PermissionRequest request;
  {
    auto inner = core::lock_state(*state);
    // The search and the insertion below share one lock, so two launches at the same time cannot
    // both raise a prompt for the app.
    for (const auto& [id, pending] : inner->permission_requests) {
      if (pending.app_id == app.id) return;
    }
    request.id = ++inner->last_permission_id;
    request.app_id = app.id;
    request.name = manifest->name;
    request.icon = manifest->icon;
    request.version = manifest->version;
    request.network = asks;
    request.clipboard = clipboard;
    request.generated = !app.builtin;
    inner->permission_requests[request.id] = request;
  }
  base::log_line(app.id + ": asking for " + quoted_list(asks) + (clipboard ? " + clipboard" : ""));
  core::emit_event(*state, core::PermissionRequestEvent{request});
}

proto::RpcExpected<core::Grants> decide_permission(const core::StatePtr& state, std::uint64_t id,
                                                   bool allow) {
  std::optional<core::PermissionRequest> request;
  {
    auto inner = core::lock_state(*state);
    auto it = inner->permission_requests.find(id);
    if (it != inner->permission_requests.end()) {
      // Taking the prompt out under the lock means a second answer with the same id finds nothing
      // and gets the error below.
      request = std::move(it->second);
      inner->permission_requests.erase(it);
    }
  }
  if (!request) {
    return proto::rpc_error(proto::kNoSuchJob, "no permission prompt " + std::to_string(id));
  }

  LoadedGrants loaded = load_grants_checked(state->data_path);
  if (loaded.unreadable) {
    // The save below starts from nothing; what the user decided before stays on disk for them.
    std::string path = state->data_path + "/grants.json";
    if (std::rename(path.c_str(), (path + ".bad").c_str()) == 0) {
      base::log_line("kept the unreadable " + path + " as " + path + ".bad");
    }
  }
  // Creates an empty entry when this is the app's first decision.
  AppGrants& entry = loaded.grants[request->app_id];
  if (allow) {
    entry.network.insert(request->network.begin(), request->network.end());
    if (request->clipboard) entry.clipboard = true;
  } else {
    // Refusals are kept for one version at a time: going from 1.0.0 to 1.0.1 drops the old ones
    // first, while further refusals at the same version add up.
    if (entry.denied_version != request->version) {
      entry.denied_network.clear();
      entry.denied_clipboard = false;
    }
    entry.denied_version = request->version;
    entry.denied_network.insert(request->network.begin(), request->network.end());
    if (request->clipboard) entry.denied_clipboard = true;
  }
  if (auto saved = save_grants(state->data_path, loaded.grants); !saved) {
    // Not decided until it is on disk: the prompt stays, so the user's answer is not lost
    // with a restart or asked for again at the next launch as if it had never been given.
    {
      auto inner = core::lock_state(*state);
      inner->permission_requests.emplace(id, std::move(*request));
    }
    return proto::rpc_error(proto::kInternalError, "saving grants: " + saved.error().message());
  }
  base::log_line(request->app_id + ": permissions " + (allow ? "granted" : "refused") + " (" +
                 quoted_list(request->network) + ", clipboard " +
                 (request->clipboard ? "true" : "false") + ")");
  // Sent only once the save has succeeded, and before the new grants are announced.
  core::emit_event(*state, core::PermissionClosedEvent{id});

  core::Grants grants;
  // If the app or its manifest is gone by now, the grants stay empty, yet the event is sent and
  // the saved decision stands. effective_grants reads the grants from disk again, so this has to
  // follow the save.
  if (auto app = registry::find_app(*state, request->app_id)) {
    if (auto manifest = proto::load_manifest(app->path)) {
      grants = effective_grants(*state, app->id, app->builtin, *manifest);
    }
  }
  core::emit_event(*state, core::GrantsChangedEvent{request->app_id, grants});
  return grants;
}

}  // namespace wendro::daemon::services
