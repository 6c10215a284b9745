#pragma once

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "daemon/core/state.hpp"
#include "daemon/core/usage_info.hpp"

namespace wendro::daemon::core {

// The usage account. Each operation holds the state lock only to change the record and copy
// it; the file write and the `usage` event follow after the lock is released. The saving ones
// are called from the runtime thread only, so two saves never overlap.

/// Counts one model call: backend name, calls, token sums, cost, last; saves and announces.
void record_usage(State& state, const Tokens& call, double cost_usd);
/// Stores the backend's latest usage-limit report with the current time; saves and announces.
void record_limits(State& state, nlohmann::json limits);
/// After the backend changed (a key stored or removed, Claude Code set up): empties the cached
/// backend status and updates the backend name; announces without saving.
void refresh_usage_backend(State& state);
/// (model, effort) for a job's next model call: the settings' when set, else the backend's.
std::pair<std::string, std::string> job_model_settings(const State& state);
/// Writes usage.json through a unique temporary file; failures are logged.
void save_usage(const std::string& data_dir, const UsageInfo& usage);

}  // namespace wendro::daemon::core
