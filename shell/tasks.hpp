#pragma once

// Work that pages and shell actions start and that waits for the daemon: the call runs on a
// worker thread, the rest on the main loop, holding the shell's state only weakly.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/shell_state.hpp"

namespace wendro::shell {

void start_generate_task(const WeakState& state, std::string request);
void start_permission_decision(const WeakState& state, std::uint64_t id, bool allow);
/// One call whose reply is not read; a failure goes to `report_task_error`.
void start_daemon_task(const WeakState& state, std::string method, nlohmann::json params);
void start_backend_status(const WeakState& state);
/// Saves do-not-disturb; one save at a time, saving again when the flag moved meanwhile.
void start_save_dnd(const WeakState& state, bool on);

/// A tray action on a worker against a copy of the current status; the system page gets an
/// "error" on failure and then "done" with the action's key.
void start_tray_action(const StatePtr& state, std::string action, nlohmann::json arg);
/// A volume or brightness key; the result shows on the on-screen display.
void start_media_key(const StatePtr& state, std::string key, std::string direction);

void start_safe_listing(const WeakState& state, std::string reason);
void start_safe_reset(const WeakState& state);
void start_safe_rollback(const WeakState& state, std::string package, std::string commit);

/// The safe-mode list of the three parts, newest change first (null parts when the app list
/// failed), from the app list and each part's history.
nlohmann::json safe_parts_listing(const std::vector<AppInfo>& apps,
                                  const std::vector<std::vector<HistoryEntry>>& histories);

}  // namespace wendro::shell
