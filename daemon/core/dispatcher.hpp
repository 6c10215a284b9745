#pragma once

#include <asio/awaitable.hpp>

#include "daemon/core/caller_kind.hpp"
#include "daemon/core/method_table.hpp"
#include "daemon/core/state.hpp"
#include "proto/jsonrpc.hpp"

namespace wendro::daemon::core {

/// Turns one request into its reply value or error: routes the name (settings.claude_setup,
/// net.fetch, host.hello, the SDK's app methods, then the method table), applies the caller's
/// access rule before any parameter is read, and runs the handler where it belongs. A
/// successful `host.hello` changes `caller` to an app session.
asio::awaitable<proto::RpcResult> dispatch_request(StatePtr state, const MethodTable& methods,
                                                   CallerKind& caller,
                                                   proto::Request request);

}  // namespace wendro::daemon::core
