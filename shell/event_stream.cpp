/*
 * Keeps a subscription to daemon events and applies them to the shell's state. A detached thread
 * connects, reads one JSON message per line and sends the params of event messages into a channel;
 * when the connection ends or fails, it tries again after a second. handle_daemon_event is the
 * other half: it picks a branch by the event's type, updates ShellState and pushes changes to the
 * pages. The thread itself touches the channel but not the state.
 */
#include "shell/event_stream.hpp"

#include <pthread.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "base/log.hpp"
#include "proto/daemon_client.hpp"
#include "proto/paths.hpp"
#include "proto/record_reader.hpp"
#include "proto/runtime_dir.hpp"
#include "shell/idle.hpp"
#include "shell/part_menu.hpp"
#include "shell/safe_actions.hpp"
#include "shell/session.hpp"
#include "shell/surface_view.hpp"
#include "shell/tasks.hpp"
#include "shell/text_forms.hpp"

namespace wendro::shell {

using nlohmann::json;

namespace {

// One subscription: true when the stream ended (or the receiver went away), an error when the
// attempt failed.
base::Result<bool> follow_stream(EventChannel& channel) {
  const std::string path = proto::socket_path();
  auto connected = proto::connect_to_daemon(path);
  // Named as every other call names it, so the log says what is missing.
  if (!connected) {
    return std::move(connected).error().context(proto::daemon_not_running(path));
  }
  base::UniqueFd fd = std::move(connected).value();
  // The newline ends the request, as messages are one per line. A JSON-RPC reply has no method, so
  // the check below skips the answer to this one.
  WENDRO_TRY(proto::send_all(fd.get(), "{\"jsonrpc\":\"2.0\",\"id\":0,\"method\":\"events.subscribe\"}\n"));
  proto::LineReader reader(fd.get());
  for (;;) {
    WENDRO_TRY_ASSIGN(std::optional<std::string> line, reader.next_line());
    if (!line) return true;
    if (!line->empty() && line->back() == '\n') line->pop_back();
    // The shared reader limits nesting as for every other text the shell reads: a value nested
    // a million levels deep, which a 1 MiB line can hold, would overflow the stack of whatever
    // copies or writes it.
    auto parsed = proto::json_read::read_text<json>(*line);
    if (!parsed) {
      return std::move(parsed).error().context("the daemon sent a line that is not JSON");
    }
    json value = std::move(parsed).value();
    if (!value.is_object()) continue;
    auto method = value.find("method");
    if (method == value.end() || *method != "event") continue;
    json params = value.contains("params") ? value["params"] : json(nullptr);
    // A failed send means the receiver has gone; returning leads back to the thread's closed()
    // test, which ends it.
    if (!channel.send(std::move(params))) return true;
  }
}

// Only the very first attempt can fail without a log line. closed() is tested again before the
// sleep so that a finished thread doesn't linger for another second.
void event_stream_thread(std::shared_ptr<EventChannel> channel) {
  bool first = true;
  while (!channel->closed()) {
    auto ended = follow_stream(*channel);
    if (ended) {
      base::log_line("event stream ended; reconnecting");
    } else if (!first) {
      base::log_line("event stream: " + ended.error().to_string() + "; reconnecting");
    }
    first = false;
    if (channel->closed()) return;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

// The signed case matters because nlohmann keeps a number built from an int as signed even when it
// is positive, so is_number_unsigned alone would turn away such a 4.
std::optional<std::uint64_t> unsigned_of(const json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0) return std::nullopt;
  return value.get<std::uint64_t>();
}

// Gives null for a missing key and for a non-object alike, so callers need only check the type of
// what they get.
json member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? json(nullptr) : *found;
}

// A job without a usable id is still pushed to the panel, but it isn't stored, gets no timer and
// can't open the tasks panel.
void on_job(const StatePtr& state, const json& job) {
  const json state_value = member(job, "state");
  const std::string job_state = state_value.is_string() ? state_value.get<std::string>() : "";
  bool opens_tasks = false;
  if (auto id = unsigned_of(member(job, "id"))) {
    auto elapsed = unsigned_of(member(job, "elapsed_ms"));
    // Worked out before the job is stored, because afterwards its id would count as known. An
    // elapsed time of 9999 ms still opens the panel, 10000 doesn't.
    opens_tasks = job_state == "running" && !state->jobs.contains(*id) &&
                  !(elapsed && *elapsed >= 10'000);
    // The map is ordered by id, so erasing from the front drops the lowest: jobs 1 to 7 leave 2 to
    // 7.
    state->jobs[*id] = job;
    while (state->jobs.size() > 6) state->jobs.erase(state->jobs.begin());
    if (job_state == "done" || job_state == "cancelled") {
      // A weak pointer, so that a waiting timer doesn't keep the state alive.
      WeakState weak = state;
      const std::uint64_t job_id = *id;
      add_timeout(120'000, [weak, job_id] {
        if (StatePtr strong = weak.lock()) forget_job(*strong, job_id, false);
        return false;
      });
    }
  }
  push(*state, *state->panel, {{"type", "job"}, {"job", job}});
  push_tasks_summary(*state);
  if (!opens_tasks) return;
  // An open power or tasks panel is left as it is; any other gives way to tasks.
  if (state->system->shown &&
      (state->system_panel == "power" || state->system_panel == "tasks")) {
    return;
  }
  open_system_panel(state, "tasks");
}

void on_notification(const StatePtr& state, json notification) {
  // Setting a key on a string, number or array would throw, so anything but an object becomes an
  // empty one. The id and time set below replace any the daemon sent.
  if (!notification.is_object()) notification = json::object();
  notification["id"] = state->next_notification_id++;
  notification["time"] = unix_millis();
  state->notifications.push_front(notification);
  while (state->notifications.size() > 50) state->notifications.pop_back();
  if (!(state->system->shown && state->system_panel == "notifications")) ++state->unread;
  // Do not disturb holds back only the single notification message; the list and the unread count
  // still change.
  if (!state->do_not_disturb) {
    push(*state, *state->panel, {{"type", "notification"}, {"notification", notification}});
  }
  push_notifications(*state);
}

void on_session(const StatePtr& state, const json& event) {
  const json cmd = member(event, "cmd");
  const std::string name = cmd.is_string() ? cmd.get<std::string>() : "";
  if (name == "power-menu") {
    open_system_panel(state, "power");
  } else if (name == "lock") {
    if (auto error = spawn_detached("lock the screen", {lock_command().text})) {
      base::log_line(*error);
    }
  } else if (name == "volume" || name == "brightness") {
    const json arg = member(event, "arg");
    start_media_key(state, name, arg.is_string() ? arg.get<std::string>() : "");
  } else {
    base::log_line("unknown session command " + debug_quoted(name));
  }
}

// A new request is shown at once only if the queue was empty; otherwise it waits behind the front
// one. The same id sent twice is kept once.
void on_permission_request(ShellState& state, const json& request) {
  const json id = member(request, "id");
  for (const json& queued : state.permissions) {
    if (member(queued, "id") == id) return;
  }
  state.permissions.push_back(request);
  if (state.permissions.size() == 1) show_next_permission(state);
}

void on_permission_closed(ShellState& state, const json& id) {
  if (state.permissions.empty()) return;
  // Has to be read before the erase, which may remove the front. Closing a waiting request leaves
  // the prompt alone; closing the front one shows the next, or hides the prompt if none is left.
  const bool first = member(state.permissions.front(), "id") == id;
  std::erase_if(state.permissions, [&](const json& queued) { return member(queued, "id") == id; });
  if (first) show_next_permission(state);
}

}  // namespace

std::uint64_t unix_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
  return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

std::shared_ptr<EventChannel> start_event_stream() {
  auto channel = EventChannel::create();
  std::thread thread(event_stream_thread, channel);
  // The name fits the 15 characters Linux allows, and it is set before detach, after which
  // native_handle no longer refers to the thread.
  pthread_setname_np(thread.native_handle(), "wendrod-events");
  thread.detach();
  return channel;
}

// In safe mode a changed part isn't reloaded. Otherwise the manifest is read again, and the new
// entry page and size are in place before the load begins. A manifest that fails to load breaks
// the part.
void reload_part(const StatePtr& state, const PartDescriptor& part) {
  if (state->safe_reason) {
    base::log_line(std::string(part.package) + " changed; it applies when safe mode ends");
    return;
  }
  Surface& surface = surface_by_name(*state, part.surface);
  auto manifest = proto::load_manifest(surface.root);
  if (!manifest) {
    part_broken(*state, part, "its manifest is invalid: " + manifest.error().to_string());
    return;
  }
  base::log_line(std::string(part.package) + " is now " + manifest->version + "; reloading");
  surface.page = manifest->entry;
  if (surface.window && part.surface == "panel") {
    gtk_widget_set_size_request(surface.window, -1, clamp_size(manifest->window.height, 24, 96));
  } else if (surface.window && part.surface == "launcher") {
    gtk_widget_set_size_request(surface.window, clamp_size(manifest->window.width, 280, 900),
                                clamp_size(manifest->window.height, 240, 900));
  }
  begin_page_load(state, surface);
}

void handle_daemon_event(const StatePtr& state, const json& event) {
  const json type_value = member(event, "type");
  std::optional<std::string> type;
  if (type_value.is_string()) type = type_value.get<std::string>();
  const std::string t = type.value_or("");
  if (t == "job") {
    on_job(state, member(event, "job"));
  } else if (t == "usage") {
    state->usage = member(event, "usage");
    push(*state, *state->panel, {{"type", "usage"}, {"usage", *state->usage}});
  } else if (t == "updates") {
    auto count = unsigned_of(member(event, "count"));
    state->updates = count ? static_cast<std::uint32_t>(*count) : 0;
    push(*state, *state->panel, {{"type", "updates"}, {"count", state->updates}});
  } else if (t == "session") {
    on_session(state, event);
  } else if (t == "app.updated") {
    const json app = member(event, "app_id");
    if (app.is_string()) {
      if (auto part = part_by_package(app.get<std::string>())) reload_part(state, *part);
    }
  } else if (t == "model.ready") {
    const json ready = member(event, "ready");
    // A missing or non-boolean ready counts as true, and the menu is rebuilt only when the value
    // changes.
    const bool now_ready = ready.is_boolean() ? ready.get<bool>() : true;
    const bool changed = now_ready != state->model_ready;
    state->model_ready = now_ready;
    if (changed && state->sparkle) build_sparkle_menu(state, state->sparkle);
  } else if (t == "apps.changed") {
    push_app_list(*state, refresh_app_list(*state));
    // When the hook gives no list nothing is sent, unlike on the panel's ready message, which
    // sends an empty one.
    if (state->hooks.toplevels) {
      if (auto windows = state->hooks.toplevels()) push_toplevels(*state, *windows);
    }
  } else if (t == "notification") {
    on_notification(state, member(event, "notification"));
  } else if (t == "settings.changed") {
    const json settings = member(event, "settings");
    state->idle = idle_minutes_from(settings);
    if (state->hooks.restart_idle) state->hooks.restart_idle(state->idle);
    const json dnd = member(settings, "do_not_disturb");
    // A missing or non-boolean value reads as off. The list is pushed only when the setting
    // changes, while the idle hook above runs on each settings event.
    const bool on = dnd.is_boolean() && dnd.get<bool>();
    if (on != state->do_not_disturb) {
      state->do_not_disturb = on;
      push_notifications(*state);
    }
  } else if (t == "permission.request") {
    on_permission_request(*state, member(event, "request"));
  } else if (t == "permission.closed") {
    on_permission_closed(*state, member(event, "id"));
  } else if (t == "theme" || t == "preview.closed" || t == "grants.changed") {
    // Nothing the shell shows depends on them.
  } else {
    base::log_line("unknown event " + debug_optional(type));
  }
}

}  // namespace wendro::shell
