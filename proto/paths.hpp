#pragma once

// Where the runtime files, the socket, the user's data and the app folders lie, and where the
// shipped data folders are found. Every call reads the environment afresh; an environment
// variable counts only when set and not empty (TMPDIR too: an empty one means /tmp).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendro::proto {

/// b alone when it begins with "/"; else a, one "/" unless a is empty or ends in one, then b.
std::string join_path(std::string_view a, std::string_view b);

/// XDG_RUNTIME_DIR, else TMPDIR, else "/tmp".
std::string base_runtime_dir();
/// base_runtime_dir()/wendro: the socket and the shell's marker files.
std::string runtime_dir();
/// WENDRO_SOCKET, else runtime_dir()/wendrod.sock.
std::string socket_path();
/// XDG_DATA_HOME/wendro, else {HOME or "/"}/.local/share/wendro.
std::string data_dir();
/// data_dir()/apps: where the user's own apps are created.
std::string user_apps_dir();
/// WENDRO_APPS_PATH split at ":" (empty pieces dropped); else [user_apps_dir(),
/// "/usr/share/wendro/apps"] when unset, not UTF-8 or only white space.
std::vector<std::string> apps_search_path();

/// The folder of one kind of shipped data: the variable when set, else the build-tree path when
/// it is given and is a folder, else /usr/share/wendro/{name}.
std::string resource_dir(const char* variable, const std::optional<std::string>& build_tree_path,
                         std::string_view name);

/// {source root}/{relative} for programs built to run from their build tree; none in install
/// builds, which must never look into a source tree.
///   resource_dir("WENDRO_PROMPTS_DIR", source_tree_dir("prompts"), "prompts")
///   resource_dir("WENDRO_SDK_DIR", source_tree_dir("sdk"), "sdk")
///   resource_dir("WENDRO_SHELL_UI", source_tree_dir("shell/ui"), "shell-ui")
std::optional<std::string> source_tree_dir(std::string_view relative);

}  // namespace wendro::proto
