#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "greeter/greeter_paths.hpp"

namespace wendro::greeter {

/// A Wayland session offered at log-in.
struct SessionEntry {
  std::string name;              ///< shown in the session choice
  std::vector<std::string> cmd;  ///< the command word by word; never empty
  bool operator==(const SessionEntry&) const = default;
};

/// The session used when no session file gives one.
SessionEntry default_session();

/// Reads a session file's "[Desktop Entry]" group: Name, Exec (split at white space, field
/// codes such as %U left out), and NoDisplay/Hidden. None without a command, or when hidden.
std::optional<SessionEntry> parse_session_entry(std::string_view text);

/// Sessions whose name holds "WendroShell" come first, then each group in byte order of names.
std::pair<bool, std::string> session_sort_key(const SessionEntry& entry);

/// The sessions of the folder's *.desktop files, sorted stably; the default session alone
/// when none is usable.
std::vector<SessionEntry> list_sessions(const GreeterPaths& paths);

}  // namespace wendro::greeter
