#pragma once

#include <chrono>

#include <asio/awaitable.hpp>

#include "daemon/core/state.hpp"

namespace wendro::daemon::core {

/// The pauses of the two periodic tasks.
struct PeriodicDelays {
  std::chrono::milliseconds updates_first{60'000};
  std::chrono::milliseconds updates_every{21'600'000};
  std::chrono::milliseconds model_every{3'000};

  /// The daemon's delays. Test builds let the environment shorten them
  /// (WENDRO_TEST_UPDATES_FIRST_MS, WENDRO_TEST_UPDATES_EVERY_MS, WENDRO_TEST_MODEL_EVERY_MS).
  static PeriodicDelays from_env();
};

/// Counts the waiting package updates, stores the count and, when it changed, logs
/// "{count} software update(s) waiting" and sends `updates`. Blocking (runs apt); callable from
/// any thread.
void check_updates(State& state);

/// First check after `updates_first`, then `updates_every` after the end of each check; the
/// check runs on the blocking pool. Runs until the runtime stops.
asio::awaitable<void> updates_task(StatePtr state, PeriodicDelays delays);
/// Every `model_every` (after the end of the previous check) tests whether the backend can run
/// now and, on a change, logs "model ready: {ready}" and sends `model.ready`.
asio::awaitable<void> model_ready_task(StatePtr state, PeriodicDelays delays);

}  // namespace wendro::daemon::core
