/*
 * Fills two separate name-to-handler maps and looks names up in them; only the main map's two add
 * methods demand an access rule first.
 */
#include "daemon/core/method_table.hpp"

#include "base/log.hpp"
#include "daemon/core/access_rules.hpp"

namespace wendro::daemon::core {

void MethodTable::add(std::string name, RunOn run_on, SyncHandler handler) {
  if (!access_rule(name)) {
    base::log_line("no access rule for method " + name + "; not registered");
    return;
  }
  methods_[std::move(name)] = MethodHandler{run_on, std::move(handler), nullptr};
}

void MethodTable::add_async(std::string name, AsyncHandler handler) {
  if (!access_rule(name)) {
    base::log_line("no access rule for method " + name + "; not registered");
    return;
  }
  methods_[std::move(name)] = MethodHandler{RunOn::kTask, nullptr, std::move(handler)};
}

// Makes no access rule check, so a name without a rule is stored with no log line; a repeated name
// replaces the earlier handler.
void MethodTable::add_shell_app_method(std::string name, SyncHandler handler) {
  shell_app_methods_[std::move(name)] = std::move(handler);
}

// The pointer refers into the map and survives later insertions, but registering the same name
// again changes the handler behind it.
const MethodHandler* MethodTable::find(std::string_view name) const {
  auto it = methods_.find(name);
  return it == methods_.end() ? nullptr : &it->second;
}

const SyncHandler* MethodTable::find_shell_app_method(std::string_view name) const {
  auto it = shell_app_methods_.find(name);
  return it == shell_app_methods_.end() ? nullptr : &it->second;
}

}  // namespace wendro::daemon::core
