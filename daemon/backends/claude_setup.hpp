#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/state.hpp"
#include "proto/jsonrpc.hpp"

namespace wendro::daemon::backends {

/// False when `WENDRO_CLAUDE_SETUP` is exactly "0", "false" or "off".
bool claude_setup_available();

/// {available, installed, setup: {message, state}, signed_in}; "idle" before any set-up ran.
nlohmann::json claude_setup_status(const core::State& state);

/// Replaces the set-up record under the state lock and logs "claude setup: {state}: {message}".
void set_setup_state(const core::State& state, std::string setup_state, std::string message);

/// `settings.claude_setup`: starts installing (when needed) and signing in to Claude Code on a
/// task of its own and replies with the status at once; a set-up already running is left to
/// run. -32007 "Claude Code setup is turned off" when turned off.
proto::RpcResult start_claude_setup(const core::StatePtr& state);

/// `settings.claude_code`: hands a pasted code (trimmed, 1 to 512 visible ASCII bytes) to the
/// sign-in that waits for one.
proto::RpcResult submit_claude_code(const core::StatePtr& state, std::string_view code);

/// Closes the sign-in browser windows that are not in `spare` (the ones open before the set-up
/// started). The registry owns those windows; the daemon's start-up sets this.
using SigninBrowserCloser =
    std::function<void(const core::StatePtr& state, const std::vector<std::uint32_t>& spare)>;
void set_signin_browser_closer(SigninBrowserCloser closer);

/// Waits until no set-up task runs any more (for tests and an orderly shut-down).
void wait_for_claude_setup();

}  // namespace wendro::daemon::backends
