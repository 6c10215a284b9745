#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "daemon/core/caller_kind.hpp"
#include "daemon/core/state.hpp"
#include "proto/manifest_helpers.hpp"
#include "proto/jsonrpc.hpp"

namespace wendro::daemon::registry {

/// The app an `AppRef` names. The shell (and any caller that is not a window frame) acts by
/// id, the id winning over the token; a window frame acts only through its own window token,
/// so a frame cannot reach another app by naming its id. Errors: -32602 "give an app id or
/// token", -32007 "unknown window", -32001 "no app {id}".
proto::RpcExpected<proto::AppInfo> resolve_app_ref(const core::State& state,
                                                   const core::CallerKind& caller,
                                                   const std::optional<std::string>& id,
                                                   const std::optional<std::string>& token);

/// -32009 for an app that is a native program or has no history repository.
std::optional<proto::RpcError> refuse_native(const proto::AppInfo& app);

/// Whether a live job (or a rollback in progress) works on the app; takes the state lock.
bool app_has_live_job(const core::State& state, const std::string& app_id);

/// The change jobs' rebuild of the user's changes on a new stock version.
using RebuildOnStockFn = std::function<proto::RpcExpected<std::uint64_t>(
    const core::StatePtr& state, const proto::AppInfo& app, const std::string& stock_version,
    const std::vector<std::string>& requests)>;

/// Lets the change jobs provide the rebuild; until they do, every rebuild is refused.
void set_rebuild_on_stock(RebuildOnStockFn fn);

/// The request text of a rebuild job.
std::string rebuild_request_text(const std::string& name, const std::string& version,
                                 const std::vector<std::string>& requests);

/// Starts the rebuild job through the provided function, or refuses with
/// `rebuild_unavailable()`.
proto::RpcExpected<std::uint64_t> rebuild_on_stock(const core::StatePtr& state,
                                                   const proto::AppInfo& app,
                                                   const std::string& stock_version,
                                                   const std::vector<std::string>& requests);

/// The refusal while no rebuild is available (-32009).
proto::RpcError rebuild_unavailable();

}  // namespace wendro::daemon::registry
