#pragma once

// The storage.* methods of an app session on its database.

#include <string>

#include <nlohmann/json.hpp>

#include "proto/jsonrpc.hpp"

namespace wendro::daemon::services {

/// `storage.get`, `storage.set`, `storage.keys`, `storage.delete` and `storage.sql` in the
/// database of `data_dir`; -32601 for other names.
proto::RpcResult storage_method(const std::string& data_dir, const std::string& method,
                                const nlohmann::json& params);

}  // namespace wendro::daemon::services
