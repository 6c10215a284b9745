/*
 * Turns the daemon's events into the JSON lines sent to clients and decides which kinds an app
 * session receives. `event_notification` wraps the object from `serialize_event`, which takes its
 * `type` from `event_type` and adds the event's own members. Both visits list one lambda for each
 * alternative and have no catch-all, so a new event type won't compile until both handle it. The
 * app filter gives no such warning: a new type is withheld from apps until it is added there.
 */
#include "daemon/core/event.hpp"

namespace wendro::daemon::core {
namespace {

// Joins several lambdas into one callable whose overloads std::visit picks from by the type of the
// event.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Lets `Overload{...}` work out its bases from the lambdas, whose types can't be written by name.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

// The returned views point at string literals, so they stay valid after the event is gone.
std::string_view event_type(const Event& event) {
  return std::visit(
      Overload{
          [](const JobEvent&) { return std::string_view("job"); },
          [](const UsageEvent&) { return std::string_view("usage"); },
          [](const AppsChangedEvent&) { return std::string_view("apps.changed"); },
          [](const NotificationEvent&) { return std::string_view("notification"); },
          [](const ThemeEvent&) { return std::string_view("theme"); },
          [](const SettingsChangedEvent&) { return std::string_view("settings.changed"); },
          [](const SessionEvent&) { return std::string_view("session"); },
          [](const AppUpdatedEvent&) { return std::string_view("app.updated"); },
          [](const UpdatesEvent&) { return std::string_view("updates"); },
          [](const ModelReadyEvent&) { return std::string_view("model.ready"); },
          [](const PreviewClosedEvent&) { return std::string_view("preview.closed"); },
          [](const PermissionRequestEvent&) { return std::string_view("permission.request"); },
          [](const PermissionClosedEvent&) { return std::string_view("permission.closed"); },
          [](const GrantsChangedEvent&) { return std::string_view("grants.changed"); },
      },
      event);
}

// A key's meaning depends on `type`: "job" holds a job record for a job event but a bare number
// for "preview.closed". An event without members, such as "apps.changed", is sent with its `type`
// alone.
nlohmann::json serialize_event(const Event& event) {
  nlohmann::json out = nlohmann::json::object();
  out["type"] = event_type(event);
  std::visit(Overload{
                 [&](const JobEvent& e) { out["job"] = job_to_value(e.job); },
                 [&](const UsageEvent& e) { out["usage"] = usage_to_value(e.usage); },
                 [&](const AppsChangedEvent&) {},
                 [&](const NotificationEvent& e) {
                   out["notification"] = notification_to_value(e.notification);
                 },
                 [&](const ThemeEvent& e) { out["theme"] = serialize_theme(e.theme); },
                 [&](const SettingsChangedEvent& e) {
                   out["settings"] = settings_to_value(e.settings);
                 },
                 [&](const SessionEvent& e) {
                   out["cmd"] = e.cmd;
                   // Without an argument the key is left out, not sent as null.
                   if (e.arg) out["arg"] = *e.arg;
                 },
                 [&](const AppUpdatedEvent& e) {
                   out["app_id"] = e.app_id;
                   out["version"] = e.version;
                 },
                 [&](const UpdatesEvent& e) { out["count"] = e.count; },
                 [&](const ModelReadyEvent& e) { out["ready"] = e.ready; },
                 [&](const PreviewClosedEvent& e) { out["job"] = e.job; },
                 [&](const PermissionRequestEvent& e) {
                   out["request"] = permission_request_to_value(e.request);
                 },
                 [&](const PermissionClosedEvent& e) { out["id"] = e.id; },
                 [&](const GrantsChangedEvent& e) {
                   out["app_id"] = e.app_id;
                   out["grants"] = grants_to_value(e.grants);
                 },
             },
             event);
  return out;
}

// The dump adds no line breaks and escapes those inside texts, so the closing "\n" is the only one
// and a reader can split on it. A count of 3 gives params of {"count":3,"type":"updates"}.
std::string event_notification(const Event& event) {
  nlohmann::json line = nlohmann::json::object();
  line["jsonrpc"] = "2.0";
  line["method"] = "event";
  line["params"] = serialize_event(event);
  // Texts the daemon builds may carry bytes that are not UTF-8 (a path, a program's output);
  // they go out replaced rather than failing the whole line.
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool app_event_filter(const Event& event) {
  return std::holds_alternative<ThemeEvent>(event) ||
         std::holds_alternative<AppUpdatedEvent>(event) ||
         std::holds_alternative<ModelReadyEvent>(event) ||
         std::holds_alternative<PreviewClosedEvent>(event) ||
         std::holds_alternative<GrantsChangedEvent>(event);
}

// Shares its signature with `app_event_filter`, so either can be used where a filter is expected.
bool all_events_filter(const Event&) { return true; }

}  // namespace wendro::daemon::core
