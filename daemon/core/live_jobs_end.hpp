#pragma once

#include <chrono>

#include <asio/awaitable.hpp>

#include "daemon/core/state.hpp"

namespace wendro::daemon::core {

/// Sets the state's `stopping` token, signals the cancel token of every live job as
/// `jobs.cancel` does, and waits on the runtime thread until each of them has stored its final
/// state (and sent its last `job` event), or until `deadline`. A job admitted meanwhile is
/// cancelled too. True when no job is left live.
asio::awaitable<bool> end_live_jobs(StatePtr state, std::chrono::steady_clock::time_point deadline);

}  // namespace wendro::daemon::core
