#pragma once

#include <optional>
#include <string>

namespace wendro::daemon::backends {

/// Where to start `claude`: `WENDRO_CLAUDE_BIN` when set and not empty (unchecked); else the
/// first `claude` that is a regular file in the folders of `PATH`, then `~/.local/bin`, then
/// `~/.claude/local`; else the bare name "claude".
std::string find_claude_binary();

/// `configured` when it names a regular file, else a fresh `find_claude_binary`, so a program
/// installed after the daemon started is found.
std::string claude_binary(const std::string& configured);

/// Claude Code's own configuration folder: `CLAUDE_CONFIG_DIR` when set and not empty, else
/// `.claude` in the home folder; none without `HOME`.
std::optional<std::string> claude_config_dir();

/// Whether Claude Code is found and signed in: the program is a regular file and its
/// configuration folder holds `.credentials.json` as a regular file. Only file tests.
bool claude_code_signed_in();

/// Whether `path` names a regular file, symbolic links followed.
bool is_regular_file(const std::string& path);

}  // namespace wendro::daemon::backends
