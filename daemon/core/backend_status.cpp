/*
 * Turns a resolved backend's status into the reply and keeps one status in the shared state for a
 * short time. Reading and storing lock separately, so two callers that both find the cache stale
 * can both compute, and the later store wins.
 */
#include "daemon/core/backend_status.hpp"

#include <chrono>
#include <variant>

#include "daemon/backends/backend_config.hpp"

namespace wendro::daemon::core {
namespace {

constexpr const char* kAutoNotInstalled =
    "To create apps, install Claude Code and sign in (in a terminal: "
    "wendro-install-claude-code), or add an API key in Settings.";

}  // namespace

nlohmann::json finish_backend_status(const State& state, nlohmann::json resolved) {
  // A backend chosen by name keeps its own problem text.
  if (!std::holds_alternative<backends::AutoBackend>(state.backend.form)) return resolved;
  if (!resolved.is_object()) return resolved;
  auto backend = resolved.find("backend");
  auto installed_key = resolved.find("installed");
  bool claude_code = backend != resolved.end() && *backend == "claude-code";
  // A missing key counts as not installed.
  bool installed = installed_key != resolved.end() && *installed_key == true;
  if (claude_code && !installed) resolved["problem"] = kAutoNotInstalled;
  return resolved;
}

std::optional<nlohmann::json> cached_backend_status(const State& state) {
  auto inner = lock_state(state);
  if (!inner->backend_status) return std::nullopt;
  auto age = std::chrono::steady_clock::now() - inner->backend_status->at;
  // The cast drops fractions: 19.9 s counts as 19 and is still served, 20.0 s is not.
  if (std::chrono::duration_cast<std::chrono::seconds>(age).count() >= 20) return std::nullopt;
  return inner->backend_status->status;
}

void store_backend_status(const State& state, const nlohmann::json& status) {
  auto inner = lock_state(state);
  inner->backend_status = BackendStatusCache{std::chrono::steady_clock::now(), status};
}

}  // namespace wendro::daemon::core
