#pragma once

#include <memory>

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include "daemon/core/method_table.hpp"
#include "daemon/core/state.hpp"

namespace wendro::daemon::core {

/// One connection's task: classifies the caller, reads request lines one by one, answers each
/// through the dispatcher (one reply line per request with an id), subscribes the connection
/// after `host.hello` or `events.subscribe`, and ends when the input ends or fails.
asio::awaitable<void> serve_connection(StatePtr state, std::shared_ptr<const MethodTable> methods,
                                       asio::local::stream_protocol::socket socket);


}  // namespace wendro::daemon::core
