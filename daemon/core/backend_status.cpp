#include "daemon/core/backend_status.hpp"

#include <chrono>
#include <optional>
#include <variant>

#include "daemon/backends/backend_config.hpp"

namespace wendro::daemon::core {
namespace {

struct Status {
  std::string backend;
  std::string model;
  bool installed = false;
  bool logged_in = false;
  std::optional<std::string> plan;
  std::optional<std::string> problem;
};

nlohmann::json to_value(const Status& s) {
  nlohmann::json out = nlohmann::json::object();
  out["backend"] = s.backend;
  out["installed"] = s.installed;
  out["logged_in"] = s.logged_in;
  out["model"] = s.model;
  if (s.plan) out["plan"] = *s.plan;
  if (s.problem) out["problem"] = *s.problem;
  return out;
}

constexpr const char* kNotSignedIn = "Claude Code isn't signed in. In a terminal run: claude auth login";
constexpr const char* kAutoNotInstalled =
    "To create apps, install Claude Code and sign in (in a terminal: "
    "wendro-install-claude-code), or add an API key in Settings.";

}  // namespace

nlohmann::json file_backend_status(const State& state) {
  backends::ServingBackend serving = backends::resolve_backend(state.backend);
  Status status;
  status.backend = backends::backend_name(serving);
  status.model = backends::backend_model(serving);
  if (const auto* api = std::get_if<backends::ApiBackend>(&serving)) {
    status.installed = true;
    status.plan = "API";
    status.logged_in = backends::read_api_key(api->dir).has_value();
    if (!status.logged_in) {
      status.problem = backends::backend_problem_text(backends::ModelError::no_api_key());
    }
  } else if (std::holds_alternative<backends::FakeBackend>(serving)) {
    status.installed = true;
    status.logged_in = true;
  } else {
    const auto& claude = std::get<backends::ClaudeCodeBackend>(serving);
    status.installed = backends::is_regular_file(backends::claude_binary(claude.program));
    if (!status.installed) {
      status.problem = backends::backend_problem_text(backends::ModelError::not_installed());
      if (std::holds_alternative<backends::AutoBackend>(state.backend.form)) {
        status.problem = kAutoNotInstalled;
      }
    } else {
      status.logged_in = backends::claude_code_signed_in();
      if (!status.logged_in) status.problem = kNotSignedIn;
    }
  }
  return to_value(status);
}

std::optional<nlohmann::json> cached_backend_status(const State& state) {
  auto inner = lock_state(state);
  if (!inner->backend_status) return std::nullopt;
  auto age = std::chrono::steady_clock::now() - inner->backend_status->at;
  if (std::chrono::duration_cast<std::chrono::seconds>(age).count() >= 20) return std::nullopt;
  return inner->backend_status->status;
}

void store_backend_status(const State& state, const nlohmann::json& status) {
  auto inner = lock_state(state);
  inner->backend_status = BackendStatusCache{std::chrono::steady_clock::now(), status};
}

}  // namespace wendro::daemon::core
