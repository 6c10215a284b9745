#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "daemon/core/state.hpp"

namespace wendro::daemon::core {

/// The reply of `backend.status` made from the status of the backend that the configuration
/// resolves to (the model backends' check, which `Hooks::backend_status` runs): for the
/// automatic backend a Claude Code that isn't installed is explained as "install it or add a
/// key", since an API key would do as well.
nlohmann::json finish_backend_status(const State& state, nlohmann::json resolved);

/// The cached status when it is younger than 20 whole seconds.
std::optional<nlohmann::json> cached_backend_status(const State& state);
/// Stores a freshly computed status as the cache.
void store_backend_status(const State& state, const nlohmann::json& status);

}  // namespace wendro::daemon::core
