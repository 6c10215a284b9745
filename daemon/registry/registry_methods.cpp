/*
 * Connects the registry's RPC method names to the functions that do the work. The handlers for a
 * single app read typed parameters, find the app, and turn the result into JSON or pass the error
 * on. Reset, history and rollback find it through resolve_app_ref, which takes the caller into
 * account, while launch and sandbox go by the plain id. sandbox_command builds the command line
 * that apps.sandbox replies with.
 */
#include "daemon/registry/registry_methods.hpp"

#include <filesystem>
#include <system_error>

#include "daemon/registry/app_discovery.hpp"
#include "daemon/registry/app_refs.hpp"
#include "daemon/registry/app_windows.hpp"
#include "daemon/registry/hidden_programs.hpp"
#include "daemon/registry/history_methods.hpp"
#include "daemon/registry/registry_paths.hpp"
#include "daemon/registry/sandbox_args.hpp"
#include "daemon/registry/wayland_filter_process.hpp"
#include "daemon/registry/stock_sync.hpp"
#include "daemon/registry/system_windows.hpp"
#include "proto/params.hpp"
#include "proto/results.hpp"

namespace wendro::daemon::registry {
namespace {

// Parameters that aren't an object, a missing key and a value that isn't a string all give an
// empty string, so the function that receives it has to deal with that case.
std::string text_param(const nlohmann::json& params, const char* key) {
  if (params.is_object()) {
    auto it = params.find(key);
    if (it != params.end() && it->is_string()) return it->get<std::string>();
  }
  return "";
}

proto::RpcResult pid_reply(const proto::RpcExpected<std::uint32_t>& pid) {
  if (!pid) return pid.error();
  return nlohmann::json{{"pid", pid.value()}};
}

proto::RpcResult list_reply(const core::Call& call) {
  return proto::result_value(list_apps(*call.state));
}

proto::RpcResult launch_reply(const core::Call& call) {
  auto params = proto::read_params<proto::LaunchParams>(call.params);
  if (!params) return params.error();
  auto launched = launch_app(call.state, params->id);
  if (!launched) return launched.error();
  return proto::result_value(launched.value());
}

proto::RpcResult sandbox_reply(const core::Call& call) {
  auto params = proto::read_params<proto::LaunchParams>(call.params);
  if (!params) return params.error();
  auto command = sandbox_command(call.state, params->id);
  if (!command) return command.error();
  return proto::result_value(command.value());
}

proto::RpcResult reset_method(const core::Call& call) {
  auto ref = proto::read_params<proto::AppRef>(call.params);
  if (!ref) return ref.error();
  // The caller goes along because a frame is known by its token, not by the id it sends.
  auto app = resolve_app_ref(*call.state, call.caller, ref->id, ref->token);
  if (!app) return app.error();
  return reset_to_stock(call.state, app.value());
}

proto::RpcResult history_method(const core::Call& call) {
  auto ref = proto::read_params<proto::AppRef>(call.params);
  if (!ref) return ref.error();
  auto app = resolve_app_ref(*call.state, call.caller, ref->id, ref->token);
  if (!app) return app.error();
  return history_reply(app.value());
}

proto::RpcResult rollback_method(const core::Call& call) {
  auto params = proto::read_params<proto::RollbackParams>(call.params);
  if (!params) return params.error();
  auto app = resolve_app_ref(*call.state, call.caller, params->app.id, params->app.token);
  if (!app) return app.error();
  // Asked before rollback_reply, so that a refused app isn't rolled back; an empty answer means go
  // on.
  if (auto refused = refuse_native(app.value())) return *refused;
  return rollback_reply(call.state, app.value(), params->commit);
}

}  // namespace

// More than a query: it creates the app's webkit folder and makes sure of the Wayland filter
// before it returns the argument list, whose first item is the program, bwrap. It doesn't run that
// command.
proto::RpcExpected<std::vector<std::string>> sandbox_command(const core::StatePtr& state,
                                                             const std::string& app_id) {
  auto app = find_app(*state, app_id);
  if (!app) return proto::rpc_error(proto::kNoSuchApp, "no app " + app_id);
  std::string webkit = join_path(core::app_data_dir(*state, app->id), "webkit");
  std::error_code ignored;
  // An existing folder is no error, and a failure isn't reported here: the path goes into the spec
  // either way.
  std::filesystem::create_directories(webkit, ignored);
  // The spec needs the socket this yields, so a failure ends in an internal error and no command.
  auto display = ensure_wayland_filter(*state);
  if (!display) return proto::rpc_error(proto::kInternalError, display.error().to_string());
  SandboxSpec spec;
  spec.wayland_socket = *display;
  spec.host_program = state->host_program;
  spec.sdk_folder = sdk_dir();
  spec.state_dir = webkit;
  spec.package_dir = app->path;
  spec.daemon_socket = daemon_socket_path();
  spec.network = false;
  spec.hidden_programs = programs_to_hide(*state);
  std::vector<std::string> command = {"bwrap"};
  auto args = sandbox_args(spec, {{"WENDRO_APP_ID", app->id}});
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

// History, rollback and the stock sync run on the pool, the other methods as tasks. The entries
// don't say which callers may use a method; the dispatcher refuses those before the handler runs.
void register_methods(core::MethodTable& table) {
  using core::RunOn;
  table.add("apps.list", RunOn::kTask, list_reply);
  table.add("apps.launch", RunOn::kTask, launch_reply);
  table.add("apps.sandbox", RunOn::kTask, sandbox_reply);
  table.add("apps.reset", RunOn::kTask, reset_method);
  table.add("apps.history", RunOn::kPool, history_method);
  table.add("apps.rollback", RunOn::kPool, rollback_method);
  table.add("apps.sync_stock", RunOn::kPool, [](const core::Call& call) -> proto::RpcResult {
    return sync_result_json(sync_stock(call.state));
  });
  table.add("users.open", RunOn::kTask, [](const core::Call& call) {
    return pid_reply(open_system_window(call.state, "--users"));
  });
  table.add("packages.updates", RunOn::kTask, [](const core::Call& call) {
    return pid_reply(open_system_window(call.state, "--updates"));
  });
  // A call without a path still reaches install_deb_request, with an empty string.
  table.add("packages.install_deb", RunOn::kTask, [](const core::Call& call) {
    return pid_reply(install_deb_request(call.state, text_param(call.params, "path")));
  });
  table.add("browser.open", RunOn::kTask, [](const core::Call& call) {
    return pid_reply(open_signin_browser(call.state, text_param(call.params, "url")));
  });
}

// The results are dropped, so start-up goes on whatever the sync reports for an app.
void startup_sync_stock(const core::StatePtr& state) { (void)sync_stock(state); }

}  // namespace wendro::daemon::registry
