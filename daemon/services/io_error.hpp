#pragma once

#include "proto/jsonrpc.hpp"

namespace wendro::daemon::services {

/// A failed file-system call as the app sees it: the system's text with its error number,
/// -32006 for "not found", -32007 for "permission denied", -32603 otherwise.
proto::RpcError io_error_to_rpc(int err);

}  // namespace wendro::daemon::services
