#pragma once

#include <optional>
#include <string_view>

namespace wendro::daemon::core {

/// Who may call a method of the method table.
enum class Access {
  kAny,     ///< every caller class, also other processes
  kShell,   ///< the shell only
  kFrame,   ///< the shell and window frames
  kSpecial  ///< decided by the dispatcher's own rule for that name (settings.claude_setup)
};

/// The rule of a method-table name, or none for a name the table does not know.
std::optional<Access> access_rule(std::string_view method);

}  // namespace wendro::daemon::core
