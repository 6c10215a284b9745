#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/core/event.hpp"
#include "daemon/core/state.hpp"
#include "proto/manifest_helpers.hpp"
#include "proto/jsonrpc.hpp"

namespace wendro::daemon::registry {

/// Starts a change job that rebuilds the user's changes on a new stock version; returns its id
/// or the refusal.
using RebuildFn = std::function<proto::RpcExpected<std::uint64_t>(
    const proto::AppInfo& app, const std::string& stock_version,
    const std::vector<std::string>& requests)>;

/// What one synchronisation run needs of the daemon.
struct StockSyncContext {
  std::vector<std::string> search_path;
  std::string user_apps_dir;
  std::function<bool(const std::string& app_id)> app_busy;
  std::function<void(core::Event)> emit;
  std::function<std::optional<proto::AppInfo>(const std::string& app_id)> find_app;
  RebuildFn rebuild;
};

/// (app id, outcome text), one per stock package, ordered by app id.
using SyncResult = std::vector<std::pair<std::string, std::string>>;

/// Imports new stock apps into repositories of their own and carries stock updates into the
/// existing ones, replaying the user's changes. Never fails as a whole.
SyncResult sync_stock_with(const StockSyncContext& context);

/// `sync_stock_with` on the daemon state: its search path and apps folder, its job table, its
/// event bus and the change jobs' rebuild.
SyncResult sync_stock(const core::StatePtr& state);

/// The reply of `apps.sync_stock`: [{"id", "result"}, ...].
nlohmann::json sync_result_json(const SyncResult& result);

}  // namespace wendro::daemon::registry
