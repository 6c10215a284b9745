#pragma once

#include <string>

#include "base/result.hpp"
#include "daemon/core/settings_record.hpp"
#include "daemon/core/state.hpp"

namespace wendro::daemon::core {

/// Checks the new record, stores it, saves settings.json and keyboard-layout, and announces
/// `theme` (when the theme changed), `usage` and `settings.changed`. The whole call is
/// serialised with every other `apply_settings` (the state's settings mutex), so the file and
/// the events always follow the order in memory; callable from the runtime thread and from
/// blocking-pool threads. A refused record comes back as an error whose message is the rule's
/// text; a failed save is logged and does not fail the call.
base::Result<Settings> apply_settings(State& state, const Settings& settings);

/// Writes settings.json (through a unique temporary file beside it); failures are logged as
/// "wendrod: saving {path}: {error}".
void save_settings(const std::string& data_dir, const Settings& settings);

}  // namespace wendro::daemon::core
