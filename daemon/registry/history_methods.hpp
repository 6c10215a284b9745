#pragma once

#include <string>

#include "daemon/core/state.hpp"
#include "proto/jsonrpc.hpp"
#include "proto/manifest_helpers.hpp"

namespace wendro::daemon::registry {

/// Moves a built-in app back to its stock version, keeping the replaced tip on a backup
/// branch; replies {"version", "backup"} with `backup` null when nothing moved.
proto::RpcResult reset_to_stock(const core::StatePtr& state, const proto::AppInfo& app);

/// `apps.history` once the app is resolved: [] for a folder without a repository.
proto::RpcResult history_reply(const proto::AppInfo& app);

/// `apps.rollback` once the app is resolved and allowed: the busy check, the rollback, its log
/// line and `app.updated`; replies {"restored", "version"}. Blocks.
proto::RpcResult rollback_reply(const core::StatePtr& state, const proto::AppInfo& app,
                                const std::string& commit);

}  // namespace wendro::daemon::registry
