#pragma once

#include "daemon/core/method_table.hpp"

namespace wendro::daemon::backends {

/// Plugs the model backends into the dispatcher: the status check of the backend the
/// configuration resolves to, behind the core's `backend.status` (its hook; the core makes the
/// reply and keeps the cache), `settings.claude_setup`, and the shell's `settings.claude_code`.
void register_methods(core::MethodTable& table);

}  // namespace wendro::daemon::backends
