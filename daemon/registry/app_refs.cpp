/*
 * Turns the app reference of a request into an app and decides whether that app may be changed,
 * and holds the hook through which rebuild jobs are started. References go by id or through the
 * window table in the shared state. The hook is one process-wide function behind its own mutex;
 * while it is empty, rebuilds are refused.
 */
#include "daemon/registry/app_refs.hpp"

#include <sys/stat.h>

#include <mutex>

#include "daemon/core/app_busy.hpp"
#include "daemon/registry/app_discovery.hpp"
#include "daemon/registry/app_windows.hpp"
#include "daemon/registry/registry_paths.hpp"

namespace wendro::daemon::registry {
namespace {

// Guards the function object returned by `rebuild_fn`; hold it for each read or write of that
// object.
std::mutex rebuild_mu;
RebuildOnStockFn& rebuild_fn() {
  static RebuildOnStockFn fn;
  return fn;
}

}  // namespace

proto::RpcExpected<proto::AppInfo> resolve_app_ref(const core::State& state,
                                                   const core::CallerKind& caller,
                                                   const std::optional<std::string>& id,
                                                   const std::optional<std::string>& token) {
  // A frame's id is discarded here, so the token branch below decides for it even if it sent both.
  std::optional<std::string> app_id = caller.is_frame() ? std::nullopt : id;
  if (!app_id) {
    if (!token) return proto::rpc_error(proto::kInvalidParams, "give an app id or token");
    // The lock ends with this block, before `find_app` is given the same state.
    auto locked = core::lock_state(state);
    auto it = locked->hosts.find(*token);
    if (it == locked->hosts.end()) return proto::rpc_error(proto::kNotPermitted, "unknown window");
    app_id = it->second.app_id;
  }
  auto app = find_app(state, *app_id);
  if (!app) return proto::rpc_error(proto::kNoSuchApp, "no app " + *app_id);
  return *app;
}

std::optional<proto::RpcError> refuse_native(const proto::AppInfo& app) {
  if (native_program(app)) {
    return proto::rpc_error(proto::kAppStateForbids,
                            app.name + " is a native program, not an app WendroShell can change");
  }
  struct stat st;
  // Only the presence of a `.git` entry is tested; the repository isn't opened.
  if (::lstat(join_path(app.path, ".git").c_str(), &st) != 0) {
    return proto::rpc_error(proto::kAppStateForbids, app.name + " isn't in the app registry");
  }
  return std::nullopt;
}

bool app_has_live_job(const core::State& state, const std::string& app_id) {
  // The lock is released on return, so the answer can be out of date by the time the caller acts
  // on it.
  auto locked = core::lock_state(state);
  return core::app_busy(*locked, app_id);
}

void set_rebuild_on_stock(RebuildOnStockFn fn) {
  std::lock_guard lock(rebuild_mu);
  rebuild_fn() = std::move(fn);
}

std::string rebuild_request_text(const std::string& name, const std::string& version,
                                 const std::vector<std::string>& requests) {
  std::string text = name + " was updated to stock version " + version +
                     ". Re-apply the changes the user had made to the previous version, adapted "
                     "to the new code. The user asked for these, in order:";
  // Requests follow in the order given, one "- " line each; with none, the text ends at "in
  // order:".
  for (const auto& r : requests) text += "\n- " + r;
  return text;
}

proto::RpcExpected<std::uint64_t> rebuild_on_stock(const core::StatePtr& state,
                                                   const proto::AppInfo& app,
                                                   const std::string& stock_version,
                                                   const std::vector<std::string>& requests) {
  RebuildOnStockFn fn;
  {
    // The function is copied under the lock and called after it is released, so a slow rebuild
    // doesn't block `set_rebuild_on_stock`.
    std::lock_guard lock(rebuild_mu);
    fn = rebuild_fn();
  }
  if (!fn) return rebuild_unavailable();
  return fn(state, app, stock_version, requests);
}

proto::RpcError rebuild_unavailable() {
  return proto::rpc_error(proto::kAppStateForbids,
                          "Your changes can't be rebuilt on the new version automatically yet.");
}

}  // namespace wendro::daemon::registry
