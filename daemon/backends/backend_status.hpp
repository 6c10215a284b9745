#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "daemon/backends/backend_config.hpp"
#include "daemon/core/state.hpp"

namespace wendro::daemon::backends {

/// What `backend.status` tells: the backend in effect (never the automatic choice itself), its
/// model, whether it is installed and signed in, the plan and one problem sentence.
struct BackendStatus {
  std::string backend;
  std::string model;
  bool installed = false;
  bool logged_in = false;
  std::optional<std::string> plan;
  std::optional<std::string> problem;
  bool operator==(const BackendStatus&) const = default;
};

/// The record with its keys in declaration order; `plan` and `problem` left out when absent.
nlohmann::ordered_json serialize_backend_status(const BackendStatus& status);
/// The reply value: a result record, so its keys go out in byte order. Never fails.
base::Result<nlohmann::json> to_value(const BackendStatus& status);

/// A fresh status of one serving backend (the one the automatic choice resolves to); for Claude
/// Code it runs `claude auth status` in the backend's folder (bounded by the status wait).
/// Never fails: every failure is the problem. Blocking. The daemon core makes the reply of
/// `backend.status` from it (through `core::Hooks::backend_status`).
BackendStatus claude_login_status(const core::State& state, const ServingBackend& backend);

}  // namespace wendro::daemon::backends
