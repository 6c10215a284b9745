#include "daemon/services/settings_methods.hpp"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "base/log.hpp"
#include "daemon/backends/api_key.hpp"
#include "daemon/backends/backend_config.hpp"
#include "daemon/backends/claude_setup.hpp"
#include "daemon/core/event_records.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/core/usage.hpp"
#include "daemon/core/usage_info.hpp"
#include "daemon/registry/app_discovery.hpp"

namespace wendro::daemon::services {
namespace {

using nlohmann::json;
using proto::rpc_error;

constexpr const char* kLiveMarker = "/usr/lib/wendroshell/live";

std::string_view trim(std::string_view text) {
  auto white = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && white(text.front())) text.remove_prefix(1);
  while (!text.empty() && white(text.back())) text.remove_suffix(1);
  return text;
}

/// Whether `path` lies strictly inside `folder`, both made absolute and canonical as far as
/// they exist.
bool strictly_inside(const std::string& path, const std::string& folder) {
  std::error_code ec;
  auto p = std::filesystem::weakly_canonical(path, ec);
  if (ec) return false;
  auto f = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return false;
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (fi->empty()) continue;  // a trailing separator
    if (pi == p.end() || *pi != *fi) return false;
  }
  return pi != p.end();
}

}  // namespace

bool api_key_shaped(std::string_view key) {
  key = trim(key);
  if (key.empty() || key.size() > 512) return false;
  for (char c : key) {
    if (c < 33 || c > 126) return false;
  }
  return true;
}

json settings_get(const core::State& state) {
  json claude = backends::claude_setup_status(state);
  bool api_key_set = backends::read_api_key(state.data_path).has_value();
  bool live = ::access(kLiveMarker, F_OK) == 0;
  json out = json::object();
  {
    auto inner = core::lock_state(state);
    out["settings"] = core::settings_to_value(inner->settings);
    out["updates"] = inner->updates;
    out["usage"] = core::usage_to_value(inner->usage);
  }
  out["defaults"] = {{"model", backends::backend_model(state.backend)},
                     {"effort", backends::backend_effort(state.backend)}};
  out["backend"] = backends::backend_name(state.backend);
  out["backend_mode"] = std::holds_alternative<backends::AutoBackend>(state.backend.form)
                            ? std::string("auto")
                            : backends::backend_name(state.backend);
  out["api_key_set"] = api_key_set;
  out["live"] = live;
  out["claude"] = std::move(claude);
  return out;
}

proto::RpcResult settings_set(core::State& state, const json& params) {
  json value;
  if (params.is_object()) {
    auto it = params.find("settings");
    if (it != params.end()) value = *it;
  }
  auto record = core::settings_from_value(value);
  if (!record) {
    return rpc_error(proto::kInvalidParams, "invalid settings: " + record.error().message());
  }
  auto applied = core::apply_settings(state, record.value());
  if (!applied) return std::move(applied).error();
  return core::settings_to_value(applied.value());
}

proto::RpcResult set_api_key(core::State& state, const json& params) {
  std::optional<std::string> key;
  if (params.is_object()) {
    auto it = params.find("key");
    if (it != params.end() && it->is_string()) {
      std::string trimmed(trim(it->get<std::string>()));
      if (!trimmed.empty()) key = std::move(trimmed);
    }
  }
  if (key && !api_key_shaped(*key)) {
    return rpc_error(proto::kInvalidParams, "that doesn't look like an API key");
  }
  auto written = backends::write_api_key(state.data_path, key);
  if (!written) return rpc_error(proto::kInternalError, written.error().to_string());
  core::refresh_usage_backend(state);
  base::log_line(std::string("API key ") + (key ? "saved" : "removed"));
  return json{{"api_key_set", backends::read_api_key(state.data_path).has_value()},
              {"backend", backends::backend_name(state.backend)}};
}

proto::RpcResult delete_app(const core::StatePtr& state, const std::string& id) {
  auto app = registry::find_app(*state, id);
  if (!app) return rpc_error(proto::kNoSuchApp, "no app " + id);
  if (app->builtin) {
    return rpc_error(proto::kAppStateForbids,
                     app->name + " is built in: it can be reset, not deleted");
  }
  {
    auto inner = core::lock_state(*state);
    for (const auto& [token, host] : inner->hosts) {
      if (host.app_id == id) return rpc_error(proto::kInvalidParams, "Close " + app->name + " first");
    }
    for (const auto& [job_id, job] : inner->jobs) {
      if (job.app_id == id && core::job_state_is_live(job.state)) {
        return rpc_error(proto::kInvalidParams, app->name + " is being changed right now");
      }
    }
  }
  if (!strictly_inside(app->path, state->user_apps_path)) {
    return rpc_error(proto::kInvalidParams, "that app isn't in the app registry");
  }
  std::error_code ec;
  std::filesystem::remove_all(app->path, ec);
  if (ec) return rpc_error(proto::kInternalError, "removing " + app->path + ": " + ec.message());
  std::string data = core::app_data_dir(*state, id);
  if (strictly_inside(data, state->data_path)) std::filesystem::remove_all(data, ec);
  base::log_line("deleted " + id + " and its data");
  core::emit_event(*state, core::AppsChangedEvent{});
  return json{{"deleted", id}};
}

}  // namespace wendro::daemon::services
