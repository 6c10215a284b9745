#pragma once

#include <string>

#include "base/result.hpp"
#include "daemon/core/settings_record.hpp"
#include "daemon/core/state.hpp"
#include "proto/jsonrpc.hpp"

namespace wendro::daemon::core {

/// Checks the new record, saves settings.json and keyboard-layout, stores it, and announces
/// `theme` (when the theme changed), `usage` and `settings.changed`. The whole call is
/// serialised with every other `apply_settings` (the state's settings mutex), so the file and
/// the events always follow the order in memory; callable from the runtime thread and from
/// blocking-pool threads.
///
/// A refused record is -32602 with the rule's text. A save that fails (a full disk) is -32603
/// "saving settings: {reason}", and the stored record follows what the files hold: the old
/// record, unannounced, so nothing is reported saved that a restart would lose; only when
/// settings.json could not be put back either does the new record, which it then holds, get
/// stored and announced.
proto::RpcExpected<Settings> apply_settings(State& state, const Settings& settings);

/// Writes settings.json (through a unique temporary file beside it). The error's message is
/// the system's reason.
base::Status save_settings(const std::string& data_dir, const Settings& settings);

}  // namespace wendro::daemon::core
