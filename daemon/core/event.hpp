#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "daemon/core/event_records.hpp"
#include "daemon/core/settings_record.hpp"
#include "daemon/core/usage_info.hpp"

namespace wendro::daemon::core {

// The events the daemon broadcasts; each struct is one variant, named by its `type`.
struct JobEvent { Job job; };
struct UsageEvent { UsageInfo usage; };
struct AppsChangedEvent {};
struct NotificationEvent { Notification notification; };
struct ThemeEvent { Theme theme; };
struct SettingsChangedEvent { Settings settings; };
struct SessionEvent {
  std::string cmd;
  std::optional<std::string> arg;
};
struct AppUpdatedEvent {
  std::string app_id;
  std::string version;
};
struct UpdatesEvent { std::uint32_t count = 0; };
struct ModelReadyEvent { bool ready = false; };
struct PreviewClosedEvent { std::uint64_t job = 0; };
struct PermissionRequestEvent { PermissionRequest request; };
struct PermissionClosedEvent { std::uint64_t id = 0; };
struct GrantsChangedEvent {
  std::string app_id;
  Grants grants;
};

using Event = std::variant<JobEvent, UsageEvent, AppsChangedEvent, NotificationEvent, ThemeEvent,
                           SettingsChangedEvent, SessionEvent, AppUpdatedEvent, UpdatesEvent,
                           ModelReadyEvent, PreviewClosedEvent, PermissionRequestEvent,
                           PermissionClosedEvent, GrantsChangedEvent>;

/// The event's name: "job", "usage", "apps.changed", ...
std::string_view event_type(const Event& event);
/// The event as a JSON object: `type` and the variant's members.
nlohmann::json serialize_event(const Event& event);
/// The notification line of an event, ending in "\n":
/// {"jsonrpc":"2.0","method":"event","params":{...}} with keys sorted at every depth.
std::string event_notification(const Event& event);

/// The five kinds an app session receives: theme, app.updated, model.ready, preview.closed,
/// grants.changed.
bool app_event_filter(const Event& event);
/// Every event.
bool all_events_filter(const Event& event);

}  // namespace wendro::daemon::core
