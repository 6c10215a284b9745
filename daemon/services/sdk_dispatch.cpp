/*
 * Routes one SDK call of an app session to the handler of its method family, after the checks that
 * come first. sdk_dispatch refuses what a version under test may not do, then picks a handler by
 * full name or by prefix; settings calls pass a second check of who is asking. The folders handed
 * to the storage and file handlers are derived from the session, not from the params. The param
 * readers in the middle turn a missing or mistyped member into an error, a fallback or no value.
 */
#include "daemon/services/sdk_dispatch.hpp"

#include <array>

#include "daemon/backends/claude_setup.hpp"
#include "daemon/core/core_methods.hpp"
#include "daemon/core/event_records.hpp"
#include "daemon/core/settings.hpp"
#include "daemon/registry/app_discovery.hpp"
#include "daemon/registry/history_methods.hpp"
#include "daemon/registry/system_windows.hpp"
#include "daemon/services/display_methods.hpp"
#include "daemon/services/file_methods.hpp"
#include "daemon/services/intent_methods.hpp"
#include "daemon/services/settings_methods.hpp"
#include "daemon/services/storage_methods.hpp"
#include "daemon/services/timezones.hpp"
#include "proto/manifest_helpers.hpp"

namespace wendro::daemon::services {
namespace {

using nlohmann::json;
using proto::rpc_error;

// Names matched in full. A settings method has to be listed here to reach settings_method; one
// left out is answered as not found. The size must equal the number of names: more don't compile,
// while fewer leave empty entries that would match an empty method name.
constexpr std::array<std::string_view, 19> kNamedMethods = {
    "notify",
    "theme.get",
    "settings.get",
    "settings.set",
    "settings.apps",
    "settings.users",
    "settings.updates",
    "settings.api_key",
    "settings.displays",
    "settings.reset_app",
    "settings.timezones",
    "settings.delete_app",
    "settings.claude_code",
    "settings.set_timezone",
    "settings.install_disk",
    "settings.claude_setup",
    "settings.displays_keep",
    "settings.displays_apply",
    "settings.displays_revert"};

// A version under test runs unattended in the smoke test: besides what reaches the user or the
// machine (notifications, intents, settings), it may not delete or reset apps, change the time
// zone or keep or undo a display change.
constexpr std::array<std::string_view, 15> kRefusedUnderTest = {
    "notify",
    "intents.open",
    "settings.set",
    "settings.users",
    "settings.updates",
    "settings.api_key",
    "settings.claude_code",
    "settings.install_disk",
    "settings.claude_setup",
    "settings.displays_apply",
    "settings.delete_app",
    "settings.reset_app",
    "settings.set_timezone",
    "settings.displays_keep",
    "settings.displays_revert"};

bool listed(std::string_view method, auto const& names) {
  for (std::string_view name : names) {
    if (method == name) return true;
  }
  return false;
}

// Both marks are required: the system permission in the manifest of an app that isn't built in
// doesn't count, and neither does being built in without it.
bool is_settings_app(const core::AppSession& session) {
  return session.builtin && session.manifest.permissions.system;
}

}  // namespace

// A family accepts whatever follows its dot, so "files.anything" is an SDK name and refusing it is
// left to the family's handler. "storage" without the dot is not one.
bool is_sdk_method(std::string_view method) {
  for (std::string_view family : {"storage.", "files.", "documents.", "intents."}) {
    if (method.starts_with(family)) return true;
  }
  return listed(method, kNamedMethods);
}

// Params that aren't an object, an absent member and a member of another type all give the same
// error; an empty string is accepted.
proto::RpcExpected<std::string> string_param(const json& params, std::string_view name) {
  if (params.is_object()) {
    auto it = params.find(name);
    if (it != params.end() && it->is_string()) return it->get<std::string>();
  }
  return rpc_error(proto::kInvalidParams, "missing string param " + std::string(name));
}

// A wrong type is no error here: a body of 3 makes notify send its fallback, the empty string.
std::string optional_string(const json& params, std::string_view name, std::string fallback) {
  if (params.is_object()) {
    auto it = params.find(name);
    if (it != params.end() && it->is_string()) return it->get<std::string>();
  }
  return fallback;
}

std::optional<std::uint64_t> optional_count(const json& params, std::string_view name) {
  if (params.is_object()) {
    auto it = params.find(name);
    if (it != params.end() && it->is_number_unsigned()) return it->get<std::uint64_t>();
    // Parsed JSON holds 5 as unsigned, but a value built in C++ from an int is signed, so both
    // kinds are taken. -1 and 5.0 give none.
    if (it != params.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0) {
      return static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
  }
  return std::nullopt;
}

namespace {

proto::RpcResult notify(const core::State& state, const core::AppSession& session,
                        const json& params) {
  auto title = string_param(params, "title");
  if (!title) return std::move(title).error();
  core::Notification notification;
  // The sender's identity comes from the session, so params can't make a notification appear to be
  // from another app.
  notification.app_id = session.app_id;
  notification.app_name = session.manifest.name;
  notification.icon = session.manifest.icon;
  notification.title = core::first_chars(title.value(), 120);
  notification.body = core::first_chars(optional_string(params, "body", ""), 500);
  core::emit_event(state, core::NotificationEvent{std::move(notification)});
  // Tells the app that the event was emitted, not that anyone received or showed it.
  return json(true);
}

// Turns the result of opening a system window into the reply, such as {"pid": 812}, and passes an
// error through unchanged.
proto::RpcResult pid_reply(proto::RpcExpected<std::uint32_t> pid) {
  if (!pid) return std::move(pid).error();
  return json{{"pid", pid.value()}};
}

proto::RpcResult settings_method(const core::StatePtr& state, const core::AppSession& session,
                                 const std::string& method, const json& params) {
  // Comes before the name and the params are looked at, so another app sending settings.set
  // without params gets kNotPermitted and not kInvalidParams.
  if (!is_settings_app(session)) {
    return rpc_error(proto::kNotPermitted, "only the Settings app can change settings");
  }
  if (method == "settings.get") return settings_get(*state);
  if (method == "settings.set") return settings_set(*state, params);
  if (method == "settings.api_key") return set_api_key(*state, params);
  if (method == "settings.timezones") return list_timezones();
  if (method == "settings.set_timezone") {
    auto tz = string_param(params, "tz");
    if (!tz) return std::move(tz).error();
    return set_timezone(tz.value());
  }
  if (method == "settings.delete_app") {
    auto id = string_param(params, "id");
    if (!id) return std::move(id).error();
    return delete_app(state, id.value());
  }
  if (method == "settings.apps") {
    json out = json::array();
    for (const proto::AppInfo& app : registry::list_apps(*state)) {
      auto value = proto::to_value(app);
      // One app that can't be serialized fails the whole list; no partial list is returned.
      if (!value) return rpc_error(proto::kInternalError, value.error().to_string());
      out.push_back(std::move(value).value());
    }
    return out;
  }
  if (method == "settings.reset_app") {
    auto id = string_param(params, "id");
    if (!id) return std::move(id).error();
    // The reset works on the app's record, so the lookup is done here and an unknown id ends as
    // kNoSuchApp.
    auto app = registry::find_app(*state, id.value());
    if (!app) return rpc_error(proto::kNoSuchApp, "no app " + id.value());
    return registry::reset_to_stock(state, *app);
  }
  if (method == "settings.users") return pid_reply(registry::open_system_window(state, "--users"));
  if (method == "settings.updates") {
    return pid_reply(registry::open_system_window(state, "--updates"));
  }
  if (method == "settings.install_disk") {
    return pid_reply(registry::open_system_window(state, "--install-disk"));
  }
  if (method == "settings.claude_code") {
    auto code = string_param(params, "code");
    if (!code) return std::move(code).error();
    return backends::submit_claude_code(state, code.value());
  }
  if (method == "settings.displays" || method == "settings.displays_apply" ||
      method == "settings.displays_keep" || method == "settings.displays_revert") {
    return display_method(state, method, params);
  }
  // Each settings name that sdk_dispatch lets through has a branch above; a name added to
  // kNamedMethods without one ends here.
  return rpc_error(proto::kMethodNotFound, "no method " + method);
}

}  // namespace

proto::RpcResult sdk_dispatch(const core::StatePtr& state, const core::AppSession& session,
                              const std::string& method, const json& params) {
  std::string data_dir = session.data_folder;
  // Stands before the routing, so the Settings app under test is refused as well, whatever its
  // params. A new method that reaches the user or changes the machine needs an entry in
  // kRefusedUnderTest, since a name not found there goes on to its handler.
  if (session.host.under_test() && listed(method, kRefusedUnderTest)) {
    return rpc_error(proto::kNotPermitted, "not available while testing a new version");
  }
  // files.* works one level below the data folder, which storage.* receives as it is.
  std::string files_dir = data_dir + "/files";
  if (method == "notify") return notify(*state, session, params);
  if (method == "theme.get") {
    // Copies the theme in the one statement that holds the lock, so serializing runs without it.
    core::Theme theme = core::lock_state(*state)->settings.theme;
    return core::serialize_theme(theme);
  }
  if (method.starts_with("files.")) return files_method(files_dir, method, params);
  if (method.starts_with("storage.")) return storage_method(data_dir, method, params);
  if (method.starts_with("documents.")) return documents_method(*state, session, method, params);
  if (method.starts_with("intents.")) return intents_method(state, session, method, params);
  // settings.claude_setup is answered before the SDK is asked.
  if (method.starts_with("settings.") && method != "settings.claude_setup" &&
      listed(method, kNamedMethods)) {
    return settings_method(state, session, method, params);
  }
  // Also the answer for settings.claude_setup and for settings names that aren't listed.
  return rpc_error(proto::kMethodNotFound, "no method " + method);
}

}  // namespace wendro::daemon::services
