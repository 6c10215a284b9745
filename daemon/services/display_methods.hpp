/*
 * Declares the single entry point through which a method name and its params reach the display
 * settings.
 */
#pragma once

// settings.displays, settings.displays_apply, settings.displays_keep and
// settings.displays_revert.

#include <string>

#include <nlohmann/json.hpp>

#include "daemon/core/state.hpp"
#include "proto/jsonrpc.hpp"

namespace wendro::daemon::services {

proto::RpcResult display_method(const core::StatePtr& state, const std::string& method,
                                const nlohmann::json& params);

}  // namespace wendro::daemon::services
