/*
 * Turns changes to the shell's one state record into JSON messages for its pages and into windows
 * shown or hidden. Operations store the new value first and then send from the record; the tray
 * status is the exception, because the old one is needed for a comparison. Messages leave through
 * the replaceable push hook. The panel gets short summaries, while the system surface gets details
 * only while it is shown. Nothing here locks, so calls belong on the main thread.
 */
#include "shell/shell_state.hpp"

#include "base/log.hpp"
#include "proto/daemon_client.hpp"
#include "shell/main_loop.hpp"
#include "shell/tasks.hpp"

namespace wendro::shell {

using nlohmann::json;

// Only the safe surface is tested before it is used; the others must be set before the first call.
Surface& surface_by_name(ShellState& state, std::string_view name) {
  if (name == "panel") return *state.panel;
  if (name == "launcher") return *state.launcher;
  if (name == "desktop") return *state.desktop;
  if (name == "system") return *state.system;
  if (name == "safe" && state.safe) return *state.safe;
  return *state.prompt;
}

void push(ShellState& state, Surface& surface, const json& message) {
  if (state.hooks.push) state.hooks.push(surface, message);
}

Surface* surface_named(ShellState& state, std::string_view name) {
  // The list holds copies of the shared pointers, but the raw pointer returned stays valid because
  // the state still owns the surface.
  for (const auto& surface : {state.panel, state.launcher, state.desktop, state.prompt,
                              state.system, state.osd, state.safe}) {
    if (surface && surface->name == name) return surface.get();
  }
  return nullptr;
}

void show_surface(Surface& surface) {
  // The flag is set even when there is no window, so pushes that depend on `shown` also work for a
  // surface without one.
  surface.shown = true;
  if (!surface.window) return;
  gtk_widget_show_all(surface.window);
  gtk_window_present(GTK_WINDOW(surface.window));
  if (surface.webview) gtk_widget_grab_focus(GTK_WIDGET(surface.webview));
}

void hide_surface(Surface& surface) {
  surface.shown = false;
  if (surface.window) gtk_widget_hide(surface.window);
}

bool daemon_away(const base::Error& error) {
  return proto::is_daemon_not_running(error);
}

std::string error_text(const base::Error& error) {
  if (daemon_away(error)) return kDaemonAway;
  return error.chain().size() == 1 ? error.message() : error.to_string();
}

std::string chain_text(const base::Error& error) {
  return daemon_away(error) ? kDaemonAway : error.to_string();
}

// A job in "preview" is live here, although the summary counts it under review and not as active.
bool job_is_live(const json& job) {
  if (!job.is_object()) return false;
  auto state = job.find("state");
  if (state == job.end() || !state->is_string()) return false;
  const auto& text = state->get_ref<const std::string&>();
  return text == "installing" || text == "running" || text == "testing" || text == "preview";
}

namespace {

std::string job_state(const json& job) {
  if (!job.is_object()) return {};
  auto state = job.find("state");
  return state != job.end() && state->is_string() ? state->get<std::string>() : std::string();
}

json job_list(const ShellState& state) {
  json list = json::array();
  for (const auto& [id, job] : state.jobs) list.push_back(job);
  return list;
}

}  // namespace

void push_tasks_summary(ShellState& state) {
  // A job whose state is missing or unknown adds to none of the four numbers but still to `count`,
  // so `count` can be larger than their sum.
  std::uint64_t active = 0, review = 0, failed = 0, done = 0;
  for (const auto& [id, job] : state.jobs) {
    const std::string s = job_state(job);
    if (s == "running" || s == "testing" || s == "installing") ++active;
    else if (s == "preview") ++review;
    else if (s == "failed" || s == "rejected") ++failed;
    else if (s == "done" || s == "cancelled") ++done;
  }
  push(state, *state.panel,
       {{"type", "tasks"}, {"active", active}, {"review", review}, {"failed", failed},
        {"done", done}, {"count", state.jobs.size()}});
  if (state.system->shown && state.system_panel == "tasks") {
    push(state, *state.system, {{"type", "jobs"}, {"jobs", job_list(state)}});
  }
}

// Removes a finished job and sends the new summary. A live job or one without a readable state
// stays even with `force`. "done" and "cancelled" go at once, while another state such as "failed"
// goes only with `force`.
void forget_job(ShellState& state, std::uint64_t id, bool force) {
  auto found = state.jobs.find(id);
  if (found == state.jobs.end()) return;
  const json& job = found->second;
  auto s = job.is_object() ? job.find("state") : job.end();
  if (!job.is_object() || s == job.end() || !s->is_string() || s->get<std::string>().empty() ||
      job_is_live(job)) {
    return;
  }
  const std::string text = s->get<std::string>();
  if (text != "done" && text != "cancelled" && !force) return;
  state.jobs.erase(found);
  push_tasks_summary(state);
}

// On failure the previous list stays in place, so the launcher can show the old apps together with
// the returned error text.
std::optional<std::string> refresh_app_list(ShellState& state) {
  auto apps = proto::daemon_call_as<std::vector<AppInfo>>("apps.list", nullptr);
  if (!apps) {
    base::log_line("apps.list: " + apps.error().to_string());
    return chain_text(apps.error());
  }
  state.apps = std::move(apps).value();
  return std::nullopt;
}

void push_app_list(ShellState& state, const std::optional<std::string>& error) {
  json items = json::array();
  for (const AppInfo& app : state.apps) {
    // Both conditions are needed: a built-in app that isn't one of the shell's parts still appears
    // in the launcher.
    if (app.builtin && part_by_package(app.id)) continue;
    items.push_back(page_form(app));
  }
  push(state, *state.launcher,
       {{"type", "apps"}, {"items", items}, {"error", error ? json(*error) : json(nullptr)}});
}

void set_launcher_open(const StatePtr& state, bool open) {
  // Without this check a repeated "open" would ask the daemon for the list again and take the
  // focus again.
  if (state->launcher_open == open) return;
  state->launcher_open = open;
  if (open) {
    // The refresh runs before the push because it is the push's argument, so the items sent are
    // already the new ones. The window is shown only after that.
    push_app_list(*state, refresh_app_list(*state));
    start_backend_status(state);
    show_surface(*state->launcher);
  } else {
    hide_surface(*state->launcher);
  }
  push_launcher_state(*state);
}

void push_launcher_state(ShellState& state) {
  const json message = {{"type", "launcher"}, {"open", state.launcher_open}};
  push(state, *state.panel, message);
  push(state, *state.launcher, message);
}

void push_desktop_size(ShellState& state, int width, int height) {
  // A size that comes before the page is ready is dropped, not kept for later.
  if (!state.desktop->ready) return;
  push(state, *state.desktop, {{"type", "desktop"}, {"width", width}, {"height", height}});
}

void push_toplevels(ShellState& state, const std::vector<Toplevel>& toplevels) {
  json items = json::array();
  for (const Toplevel& window : toplevels) {
    json icon = nullptr;
    // The prefix alone marks a window as the desktop's own, and a listed app adds its icon.
    // "wendro.notes" takes the icon of the app "notes"; without such an app it is still marked but
    // has a null icon.
    bool ours = window.app_id.rfind("wendro.", 0) == 0;
    for (const AppInfo& app : state.apps) {
      if (window.app_id == "wendro." + app.id) {
        icon = app.icon ? json(*app.icon) : json(nullptr);
        ours = true;
        break;
      }
    }
    items.push_back({{"id", window.id}, {"title", window.title}, {"app_id", window.app_id},
                     {"activated", window.activated}, {"minimized", window.minimized},
                     {"maximized", window.maximized}, {"icon", icon}, {"wendro", ours}});
  }
  push(state, *state.panel, {{"type", "toplevels"}, {"items", items}});
}

void push_notifications(ShellState& state) {
  push(state, *state.panel,
       {{"type", "notifications"}, {"unread", state.unread},
        {"count", state.notifications.size()}, {"dnd", state.do_not_disturb}});
  if (state.system->shown && state.system_panel == "notifications") {
    json items = json::array();
    for (const json& n : state.notifications) items.push_back(n);
    push(state, *state.system,
         {{"type", "notifications"}, {"items", items}, {"dnd", state.do_not_disturb}});
  }
}

void set_do_not_disturb(const StatePtr& state, bool on) {
  state->do_not_disturb = on;
  push_notifications(*state);
  start_save_dnd(state, on);
}

void show_next_permission(ShellState& state) {
  if (state.permissions.empty()) {
    hide_surface(*state.prompt);
    return;
  }
  // The request stays at the front of the queue, so calling this again shows the same one until it
  // has been removed.
  push(state, *state.prompt, {{"type", "permission"}, {"request", state.permissions.front()}});
  show_surface(*state.prompt);
}

void show_osd(const StatePtr& state, const std::string& kind, std::uint32_t percent, bool mute) {
  push(*state, *state->osd, {{"type", "osd"}, {"kind", kind}, {"percent", percent}, {"mute", mute}});
  // `show_surface` isn't used here because it would also present the window and take the keyboard
  // focus from what the user is doing.
  state->osd->shown = true;
  if (state->osd->window) gtk_widget_show_all(state->osd->window);
  // Each call makes older timers stale. If a second key press comes after 1000 ms, the first timer
  // fires at 1500 ms, finds generation 2 instead of 1 and leaves the window up; the second one
  // hides it at 2500 ms.
  const std::uint32_t generation = ++state->osd_generation;
  // The timer must not keep the state alive, so it holds it weakly and does nothing once it is
  // gone.
  WeakState weak = state;
  add_timeout(1500, [weak, generation] {
    if (StatePtr strong = weak.lock(); strong && strong->osd_generation == generation) {
      hide_surface(*strong->osd);
    }
    return false;
  });
}

void apply_tray_status(ShellState& state, TrayStatus status) {
  const json summary = tray_summary(status);
  // The panel hears only of a changed summary. The old status must still be in the state for this,
  // and the new one is read once more below, so the move comes last.
  if (summary != tray_summary(state.status)) {
    push(state, *state.panel, {{"type", "tray"}, {"tray", summary}});
  }
  if (state.system->shown && !state.system_panel.empty() && state.system_panel != "power") {
    push(state, *state.system, {{"type", "tray"}, {"tray", tray_json(status)}});
  }
  state.status = std::move(status);
}

void report_task_error(ShellState& state, const base::Error& error) {
  // The log gets the whole chain of causes; the panel gets the shorter text.
  base::log_line(error.to_string());
  push(state, *state.panel, {{"type", "error"}, {"message", error_text(error)}});
}

}  // namespace wendro::shell
