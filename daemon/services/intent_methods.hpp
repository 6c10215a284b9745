#pragma once

// intents.open and intents.handlers: opening a document with another app.

#include <string>

#include <nlohmann/json.hpp>

#include "daemon/core/app_session.hpp"
#include "daemon/core/state.hpp"
#include "proto/jsonrpc.hpp"

namespace wendro::daemon::services {

proto::RpcResult intents_method(const core::StatePtr& state, const core::AppSession& session,
                                const std::string& method, const nlohmann::json& params);

}  // namespace wendro::daemon::services
