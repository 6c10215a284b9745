#pragma once

// files.* on the app's own files folder and documents.* on the user's Documents folder.

#include <string>

#include <nlohmann/json.hpp>

#include "daemon/core/app_session.hpp"
#include "daemon/core/state.hpp"
#include "proto/jsonrpc.hpp"

namespace wendro::daemon::services {

/// `files.list`, `files.read`, `files.write`, `files.delete` in `files_dir`.
proto::RpcResult files_method(const std::string& files_dir, const std::string& method,
                              const nlohmann::json& params);

/// The documents.* methods with their access checks.
proto::RpcResult documents_method(const core::State& state, const core::AppSession& session,
                                  const std::string& method, const nlohmann::json& params);

}  // namespace wendro::daemon::services
