/*
 * Finds out whether a serving backend is installed and signed in, and turns the answer into JSON.
 * Claude Code is asked by running its own status command and reading the JSON it prints; for the
 * API backend the presence of a key decides, and the fake one is ready as it stands. Failures
 * become the record's problem text, so callers get a filled record in every case.
 */
#include "daemon/backends/backend_status.hpp"

#include <filesystem>
#include <system_error>

#include "base/child_process.hpp"
#include "daemon/backends/backend_timings.hpp"
#include "daemon/backends/child_env.hpp"

namespace wendro::daemon::backends {
namespace {

constexpr const char* kNotSignedIn =
    "Claude Code isn't signed in. In a terminal run: claude auth login";

// The record starts as not installed and not signed in; each early return leaves both false and
// adds only the problem.
BackendStatus claude_code_status(const ClaudeCodeBackend& claude) {
  BackendStatus status;
  status.backend = "claude-code";
  status.model = claude.model;
  std::error_code ec;
  // The child starts in this folder, so it has to exist first; one already there is no error.
  std::filesystem::create_directories(claude.dir, ec);
  if (ec) {
    status.problem = "creating " + claude.dir + ": " + ec.message();
    return status;
  }
  base::ChildSpec spec;
  spec.argv = {claude_binary(claude.program), "auth", "status"};
  spec.env = environment_without_api_keys();
  spec.cwd = claude.dir;
  spec.in = base::Stdio::kNull;
  spec.out = spec.err = base::Stdio::kPipe;
  spec.own_process_group = true;
  auto ran = base::run_captured(std::move(spec), {}, backend_timings().status_wait);
  if (!ran) {
    // A missing program gets the text about installing; other start failures keep the system's
    // reason.
    if (is_not_found(ran.error())) {
      status.problem = backend_problem_text(ModelError::not_installed());
    } else {
      status.problem = "couldn't run Claude Code: " + ran.error().to_string();
    }
    return status;
  }
  // Checked before `installed` is set, so a run that timed out reports false there although the
  // program started.
  if (ran->timed_out) {
    status.problem = "`claude auth status` timed out";
    return status;
  }
  status.installed = true;
  // The exit status isn't consulted, only the output. Text that isn't JSON yields a discarded
  // value, which is no object, and so ends as not signed in.
  auto out = nlohmann::json::parse(ran->out, nullptr, /*allow_exceptions=*/false);
  if (out.is_object()) {
    auto logged = out.find("loggedIn");
    // The type is checked before `get`, which would throw on another type. Only a JSON true
    // counts: "true" in quotes or 1 means not signed in.
    status.logged_in = logged != out.end() && logged->is_boolean() && logged->get<bool>();
    auto sub = out.find("subscriptionType");
    auto tier = out.find("planTier");
    // A null or missing subscription falls through to the tier: {"subscriptionType": null,
    // "planTier": "pro"} gives the plan "pro".
    if (sub != out.end() && sub->is_string()) {
      status.plan = sub->get<std::string>();
    } else if (tier != out.end() && tier->is_string()) {
      status.plan = tier->get<std::string>();
    }
  }
  if (!status.logged_in) status.problem = kNotSignedIn;
  return status;
}

}  // namespace

nlohmann::ordered_json serialize_backend_status(const BackendStatus& status) {
  // This JSON type keeps insertion order, so the order of the assignments is the order of the
  // keys.
  nlohmann::ordered_json out;
  out["backend"] = status.backend;
  out["model"] = status.model;
  out["installed"] = status.installed;
  out["logged_in"] = status.logged_in;
  if (status.plan) out["plan"] = *status.plan;
  if (status.problem) out["problem"] = *status.problem;
  return out;
}

base::Result<nlohmann::json> to_value(const BackendStatus& status) {
  // Converted as a value, not through its text: a problem that quotes a path which is not
  // UTF-8 would make the text writer throw.
  return nlohmann::json(serialize_backend_status(status));
}

BackendStatus claude_login_status(const core::State& /*state*/, const ServingBackend& backend) {
  if (const auto* claude = std::get_if<ClaudeCodeBackend>(&backend)) {
    return claude_code_status(*claude);
  }
  if (const auto* api = std::get_if<ApiBackend>(&backend)) {
    // Filled in member order: installed is true as there is no program to find, and the sign-in is
    // settled by the next line.
    BackendStatus status{"api", api->model, true, false, "API", std::nullopt};
    status.logged_in = read_api_key(api->dir).has_value();
    if (!status.logged_in) status.problem = backend_problem_text(ModelError::no_api_key());
    return status;
  }
  return BackendStatus{"fake", backend_model(backend), true, true, std::nullopt, std::nullopt};
}

}  // namespace wendro::daemon::backends
