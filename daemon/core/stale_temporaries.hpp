#pragma once

#include <string>

namespace wendro::daemon::core {

/// Removes the temporary files that a daemon killed mid-save (or a full disk) left beside its
/// own files in `data_dir` ("settings.json.tmp.*", "usage.json.tmp.*", "grants.json.tmp.*",
/// "keyboard-layout.tmp.*" and "api-key.tmp"), with one log line when there were any. Only the
/// daemon that holds the socket's lock may call it: another one may be writing those files.
void remove_stale_temporaries(const std::string& data_dir);

}  // namespace wendro::daemon::core
