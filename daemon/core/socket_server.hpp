#pragma once

#include <memory>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "daemon/core/method_table.hpp"
#include "daemon/core/state.hpp"

namespace wendro::daemon::core {

using Acceptor = asio::local::stream_protocol::acceptor;

/// Reserves the socket path before anything of the user's is read or written: creates its
/// folder (0700), takes the daemon's lock beside the socket (`lock_instance`) and refuses to
/// run beside a daemon that listens there (one of an older version may hold no lock). The
/// returned lock must be held until the process ends.
base::Result<base::UniqueFd> reserve_socket(const std::string& path);

/// Claims the socket path: creates its folder (0700), refuses to run beside a live daemon,
/// removes a stale file, binds, listens and sets the file's mode to 0600.
///
/// A stale file is removed only when nothing can listen on it: it is not a socket, or a
/// connection to it is refused. Any other failure to connect stops the start, so two daemons
/// never share one socket (and so one data folder).
base::Result<std::unique_ptr<Acceptor>> claim_socket(const asio::any_io_executor& executor,
                                                     const std::string& path);

/// Accepts connections until the runtime stops, one `serve_connection` task each. After an
/// accept error (above all running out of descriptors) the loop pauses 100 ms before it tries
/// again, and a run of failures is logged once, as "accept failed: {error}"; connections
/// already taken are served meanwhile.
asio::awaitable<void> accept_loop(StatePtr state, std::shared_ptr<const MethodTable> methods,
                                  std::shared_ptr<Acceptor> acceptor);

}  // namespace wendro::daemon::core
