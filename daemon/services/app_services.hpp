#pragma once

#include "daemon/core/method_table.hpp"
#include "daemon/core/state.hpp"

namespace wendro::daemon::services {

/// Plugs the app services into the dispatcher: the `host.hello` lookup, the grants, the SDK's
/// method names and their dispatcher, the shell's settings methods, `backend.api_key`,
/// `permissions.decide` and the Claude Code set-up methods.
void register_services(core::MethodTable& table);

/// The start-up's display restore: nothing to do unless a Wayland display is set and
/// displays.json can be read.
void restore_saved_layout(const core::StatePtr& state);

/// True for the SDK's method names.
bool is_app_method(std::string_view method);

}  // namespace wendro::daemon::services
