#pragma once

#include <vector>
#include <string>

#include "daemon/core/method_table.hpp"
#include "daemon/core/state.hpp"
#include "proto/jsonrpc.hpp"

namespace wendro::daemon::registry {

/// Registers the handler bodies of the registry's methods: apps.list, apps.launch,
/// apps.history, apps.rollback, apps.reset, apps.sync_stock, apps.sandbox, users.open,
/// packages.updates, packages.install_deb, browser.open.
void register_methods(core::MethodTable& table);

/// The start-up step: synchronises the stock apps into their repositories (on the calling
/// thread, before the socket is bound).
void startup_sync_stock(const core::StatePtr& state);

/// The reply of `apps.sandbox`: "bwrap" and the arguments of the app window's sandbox.
proto::RpcExpected<std::vector<std::string>> sandbox_command(const core::StatePtr& state,
                                                             const std::string& app_id);

}  // namespace wendro::daemon::registry
