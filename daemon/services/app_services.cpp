/*
 * This code joins the app services to the dispatcher and the app registry. A host says hello with
 * a token, which is turned into an AppSession with the app's manifest and folders; the app's later
 * calls arrive with that session and go on to sdk_dispatch. The shell's methods pass through small
 * adapters that unpack a Call. register_services puts these functions into the method table and
 * adds two hooks to the registry's own set, for migrating an app's data and asking for its
 * permissions.
 */
#include "daemon/services/app_services.hpp"

#include "daemon/backends/claude_setup.hpp"
#include "daemon/core/event_records.hpp"
#include "daemon/registry/registry_hooks.hpp"
#include "daemon/services/displays.hpp"
#include "daemon/services/migrations.hpp"
#include "daemon/services/permissions.hpp"
#include "daemon/services/sdk_dispatch.hpp"
#include "daemon/services/settings_methods.hpp"
#include "daemon/services/stock_manifest.hpp"
#include "daemon/services/test_hosts.hpp"
#include "proto/params.hpp"

namespace wendro::daemon::services {
namespace {

using core::Call;
using proto::rpc_error;
using proto::RpcResult;

proto::RpcExpected<core::AppSession> host_hello(const core::StatePtr& state,
                                                const nlohmann::json& params) {
  std::string token;
  if (params.is_object()) {
    auto it = params.find("token");
    if (it != params.end() && it->is_string()) token = it->get<std::string>();
  }
  // The entry is copied out under the state lock, so the manifest is loaded below without holding
  // it.
  std::optional<core::HostEntry> found;
  {
    auto inner = core::lock_state(*state);
    auto it = inner->hosts.find(token);
    if (it != inner->hosts.end()) found = it->second;
  }
  // Asked just when the state's hosts lack the token, so an entry there wins.
  if (!found) found = test_host_entry(token);
  if (!found) return rpc_error(proto::kNotPermitted, "unknown host token");
  core::HostEntry entry = std::move(*found);
  auto manifest = session_manifest(entry.package_dir, entry.builtin);
  // Without a manifest there is no session: the hello fails.
  if (!manifest) return rpc_error(proto::kInternalError, manifest.error().to_string());
  // The values are matched by position, so their order must follow AppSession's members.
  return core::AppSession{entry.app_id,      entry.builtin,      entry.kind,
                          std::move(manifest).value(), entry.package_dir, entry.data_folder};
}

RpcResult dispatch_app_method(const core::StatePtr& state, const core::AppSession& session,
                              const std::string& method, const nlohmann::json& params) {
  return sdk_dispatch(state, session, method, params);
}

RpcResult shell_settings_get(const Call& call) { return settings_get(*call.state); }

RpcResult shell_settings_set(const Call& call) { return settings_set(*call.state, call.params); }

RpcResult shell_set_api_key(const Call& call) { return set_api_key(*call.state, call.params); }

RpcResult decide(const Call& call) {
  // Bad params are turned away before a decision is recorded; the reply then carries the grants
  // that decide_permission returned.
  auto params = proto::read_params<proto::DecideParams>(call.params);
  if (!params) return std::move(params).error();
  auto grants = decide_permission(call.state, params->id, params->allow);
  if (!grants) return std::move(grants).error();
  return core::grants_to_value(grants.value());
}

// The same operations as the backends' own registration, so the names answer whichever of
// the two registers last.
RpcResult claude_setup(const Call& call) { return backends::start_claude_setup(call.state); }

RpcResult claude_code(const Call& call) {
  // Read first, so bad params end the call before the backend hears of it.
  auto code = string_param(call.params, "code");
  if (!code) return std::move(code).error();
  return backends::submit_claude_code(call.state, code.value());
}

}  // namespace

// The dispatcher's hook points at this function, so it and the header's callers agree on which
// names belong to apps.
bool is_app_method(std::string_view method) { return is_sdk_method(method); }

void register_services(core::MethodTable& table) {
  table.hooks.host_hello = host_hello;
  table.hooks.effective_grants = [](const core::State& state, const std::string& app_id,
                                    bool builtin, const proto::Manifest& manifest) {
    return effective_grants(state, app_id, builtin, manifest);
  };
  table.hooks.is_app_method = is_app_method;
  table.hooks.dispatch_app_method = dispatch_app_method;
  table.add_shell_app_method("settings.get", shell_settings_get);
  table.add_shell_app_method("settings.set", shell_settings_set);
  table.add_shell_app_method("settings.claude_code", claude_code);
  table.add("settings.claude_setup", core::RunOn::kTask, claude_setup);
  table.add("backend.api_key", core::RunOn::kTask, shell_set_api_key);
  table.add("permissions.decide", core::RunOn::kTask, decide);

  // App launches open and migrate the app's database and ask for its new permissions.
  registry::RegistryHooks hooks = registry::registry_hooks();
  // `hooks` is a copy of the set in force. Two members are replaced and the whole is put back, so
  // hooks set elsewhere stay; starting from an empty RegistryHooks would drop them.
  hooks.migrate_app_data = [](const core::StatePtr&, const std::string& data_folder,
                              const std::string& package_dir) {
    return migrate_data_dir(data_folder, package_dir);
  };
  hooks.request_permissions = [](const core::StatePtr& state, const proto::AppInfo& app) {
    request_permissions(state, app);
  };
  registry::set_registry_hooks(std::move(hooks));
}

void restore_saved_layout(const core::StatePtr& state) { restore_layout_at_start(state); }

}  // namespace wendro::daemon::services
