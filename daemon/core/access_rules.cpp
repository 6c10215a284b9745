/*
 * Looks a method name up in a fixed table and returns the caller class the table gives it. It only
 * reports the rule; nothing here checks a caller.
 */
#include "daemon/core/access_rules.hpp"

#include <array>
#include <utility>

namespace wendro::daemon::core {
namespace {

// The size must equal the number of rows: more rows don't compile, while fewer leave entries with
// an empty name and the zero value, which is kAny, so an empty method name would match.
constexpr std::array<std::pair<std::string_view, Access>, 26> kRules = {{
    {"ping", Access::kAny},
    {"apps.list", Access::kAny},
    {"jobs.list", Access::kAny},
    {"usage.get", Access::kAny},
    {"backend.status", Access::kAny},
    {"events.subscribe", Access::kAny},
    {"apps.launch", Access::kAny},
    {"users.open", Access::kShell},
    {"packages.updates", Access::kShell},
    {"packages.install_deb", Access::kShell},
    {"browser.open", Access::kShell},
    {"apps.sandbox", Access::kShell},
    {"apps.generate", Access::kShell},
    {"jobs.cancel", Access::kShell},
    {"session.command", Access::kShell},
    {"backend.api_key", Access::kShell},
    {"apps.sync_stock", Access::kShell},
    {"permissions.decide", Access::kShell},
    {"apps.mutate", Access::kFrame},
    {"mutation.accept", Access::kFrame},
    {"mutation.reject", Access::kFrame},
    {"apps.reset", Access::kFrame},
    {"apps.history", Access::kFrame},
    {"apps.rollback", Access::kFrame},
    {"settings.claude_setup", Access::kSpecial},
    {"net.fetch", Access::kSpecial},
}};

}  // namespace

std::optional<Access> access_rule(std::string_view method) {
  for (const auto& [name, access] : kRules) {
    // Whole names are compared, case included, and the first match wins: a second row for a name
    // would have no effect.
    if (name == method) return access;
  }
  return std::nullopt;
}

}  // namespace wendro::daemon::core
