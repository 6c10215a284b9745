#pragma once

// The shell actions around the system surface and safe mode.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "shell/shell_state.hpp"

namespace wendro::shell {

/// Shows the system surface on a panel, or closes it when that panel is shown (not "power").
void open_system_panel(const StatePtr& state, const std::string& name);
void close_system_panel(ShellState& state);

/// Runs a session action now; a failure is logged and shown on the panel.
void report_session_error(const StatePtr& state, const std::string& action);
/// Log out, restart, shut down: asks the windows to close first and goes ahead when none is
/// left, or after 4 s.
void run_session_command(const StatePtr& state, const std::string& action);

void show_safe_dialog(const StatePtr& state);
/// Logs, removes the markers and ends the process with 75.
void leave_safe_mode(ShellState& state);
/// Logs "{step}: {error}" and shows "{step}: {text}" on the safe-mode dialog.
void report_safe_error(ShellState& state, std::string_view step, const base::Error& error);

/// Logs the part's failure, records it in `shell-failure` and ends the process with 3.
void part_broken(ShellState& state, const PartDescriptor& part, const std::string& reason);

/// Arms the 12 s start watchdog of a part surface for its current load.
void arm_start_watchdog(const StatePtr& state, const PartDescriptor& part);
/// What the watchdog does when it fires (after `load_count` was armed).
void start_watchdog_fired(const StatePtr& state, const PartDescriptor& part,
                          std::uint32_t load_count);

}  // namespace wendro::shell
