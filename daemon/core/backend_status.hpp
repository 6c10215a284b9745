#pragma once

#include <nlohmann/json.hpp>

#include "daemon/core/state.hpp"

namespace wendro::daemon::core {

/// A `BackendStatus` worked out from files and the environment only: the API backend by its
/// key, the fake backend as ready, Claude Code by its program file and its sign-in file. The
/// model backends replace it with their full check (through `Hooks::backend_status`).
nlohmann::json file_backend_status(const State& state);

/// The cached status when it is younger than 20 whole seconds.
std::optional<nlohmann::json> cached_backend_status(const State& state);
/// Stores a freshly computed status as the cache.
void store_backend_status(const State& state, const nlohmann::json& status);

}  // namespace wendro::daemon::core
