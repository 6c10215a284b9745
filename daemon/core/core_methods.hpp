#pragma once

#include "daemon/core/method_table.hpp"

namespace wendro::daemon::core {

/// Registers the methods the core answers itself: ping, jobs.list, usage.get,
/// events.subscribe, session.command, and the shell's own `notify`.
void register_core_methods(MethodTable& table);

/// The shell's notification: title (first 120 characters) and body (first 500) from the
/// params, sent as a `notification` event from "System".
proto::RpcResult shell_notify(const State& state, const nlohmann::json& params);
/// `session.command`: checks the command and its argument and sends the `session` event.
proto::RpcResult session_command(const State& state, const nlohmann::json& params);

/// The first `max` Unicode scalar values of a UTF-8 text.
std::string first_chars(const std::string& text, std::size_t max);

}  // namespace wendro::daemon::core
