#pragma once

// The Settings app's own methods (also the shell's settings.get, settings.set and
// backend.api_key): the settings page's data, changing settings, the API key, deleting an app.

#include <string>

#include <nlohmann/json.hpp>

#include "daemon/core/state.hpp"
#include "proto/jsonrpc.hpp"

namespace wendro::daemon::services {

/// The settings page's data: settings, defaults, backend, key, live, updates, claude, usage.
nlohmann::json settings_get(const core::State& state);
/// Replaces the settings with the params' whole `settings` record.
proto::RpcResult settings_set(core::State& state, const nlohmann::json& params);
/// Stores (or, for no key, removes) the API key; {api_key_set, backend}.
proto::RpcResult set_api_key(core::State& state, const nlohmann::json& params);
/// Deletes a user-made app and its data; {deleted}.
proto::RpcResult delete_app(const core::StatePtr& state, const std::string& id);

/// Whether a key has the form of an API key (after trimming).
bool api_key_shaped(std::string_view key);

}  // namespace wendro::daemon::services
