#pragma once

// The shell's one long-lived subscription to the daemon's events, and what each event does.

#include <memory>

#include <nlohmann/json.hpp>

#include "shell/main_loop.hpp"
#include "shell/shell_state.hpp"

namespace wendro::shell {

using EventChannel = MainChannel<nlohmann::json>;

/// Starts the thread "wendrod-events", which subscribes, hands every event to the channel in
/// order and reconnects a second after any failure; it ends once the channel is closed.
std::shared_ptr<EventChannel> start_event_stream();

/// Applies one event to the state and the pages. Never fails.
void handle_daemon_event(const StatePtr& state, const nlohmann::json& event);

/// What reloading a changed part does (after `app.updated`).
void reload_part(const StatePtr& state, const PartDescriptor& part);

/// The current time in milliseconds since 1970 (0 before it).
std::uint64_t unix_millis();

}  // namespace wendro::shell
