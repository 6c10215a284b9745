#pragma once

// Effective grants, permission requests and the user's decisions on them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/event_records.hpp"
#include "daemon/core/state.hpp"
#include "proto/jsonrpc.hpp"
#include "proto/manifest.hpp"
#include "proto/manifest_helpers.hpp"

namespace wendro::daemon::services {

/// What an app gets without asking: for a built-in app the network asks and the clipboard of
/// its stock manifest; nothing for any other app.
struct StockGrants {
  std::vector<std::string> network;
  bool clipboard = false;
};
StockGrants stock_grants(bool builtin, const std::optional<std::string>& folder,
                         const proto::Manifest& manifest);

/// The manifest's asks that are stock grants or granted in grants.json.
core::Grants effective_grants(const core::State& state, const std::string& app_id, bool builtin,
                              const proto::Manifest& manifest);

/// Raises one pending request (and `permission.request`) for the asks of the app's version
/// that nobody granted and the user did not refuse at this version.
void request_permissions(const core::StatePtr& state, const proto::AppInfo& app);

/// Applies the user's answer to a pending request; the app's grants afterwards, or -32005.
proto::RpcExpected<core::Grants> decide_permission(const core::StatePtr& state, std::uint64_t id,
                                                   bool allow);

}  // namespace wendro::daemon::services
