#pragma once

#include <memory>

#include "daemon/core/event.hpp"
#include "daemon/core/out_queue.hpp"
#include "daemon/core/state.hpp"

namespace wendro::daemon::core {

using EventFilter = bool (*)(const Event&);

/// Attaches a connection to the event bus: registers a receiver, queues the snapshot when asked
/// (usage, model.ready, one job event per job, one permission.request per pending request, and
/// updates when updates wait), then starts the forwarder on the runtime thread.
void subscribe_connection(const StatePtr& state, const std::shared_ptr<OutQueue>& queue,
                          bool snapshot, EventFilter filter);

}  // namespace wendro::daemon::core
