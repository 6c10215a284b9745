#pragma once

#include <asio/awaitable.hpp>

#include "daemon/core/state.hpp"

namespace wendro::daemon::core {

/// Signals the cancel token of every live job, as `jobs.cancel` does, and waits on the runtime
/// thread until each of them has stored its final state (and sent its last `job` event). A job
/// admitted meanwhile is cancelled too. Returns at once when no job is live, or when the event
/// bus has been closed.
asio::awaitable<void> end_live_jobs(StatePtr state);

}  // namespace wendro::daemon::core
