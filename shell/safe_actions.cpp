/*
 * Carries out the shell's actions around the system surface, the end of the session, safe mode and
 * parts that fail to start. Opening a panel sets up the one shared system surface, pushes it a
 * message with the panel's data and then shows it; `system_panel` remembers which panel that is.
 * Session commands first give windows time to close, then go through the `session_action` hook.
 * Delayed callbacks hold the state weakly and do nothing to it once it is gone. Paths that end the
 * process settle the marker files before they call the `exit` hook.
 */
#include "shell/safe_actions.hpp"

#include <array>
#include <cctype>

#include <gtk-layer-shell.h>

#include "base/log.hpp"
#include "proto/manifest.hpp"
#include "shell/main_loop.hpp"
#include "shell/safe_markers.hpp"
#include "shell/session.hpp"
#include "shell/tasks.hpp"
#include "shell/text_forms.hpp"

namespace wendro::shell {

using nlohmann::json;

namespace {

// The size of each known panel; a name without a row can't be opened. The height is a fallback for
// when `system_panel_height` gives none for the current status.
struct PanelSize {
  std::string_view name;
  int width, height;
};
constexpr std::array<PanelSize, 6> kPanels = {{{"power", 600, 236},
                                               {"network", 380, 460},
                                               {"sound", 360, 300},
                                               {"battery", 340, 210},
                                               {"notifications", 400, 480},
                                               {"tasks", 440, 440}}};

std::string lower(std::string_view text) {
  std::string out(text);
  // `tolower` is undefined for negative values, so bytes above 127 must go through `unsigned char`
  // first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Drops the map's keys and sends only the jobs, as an array that is empty rather than null when
// there are none.
json job_list(const ShellState& state) {
  json list = json::array();
  for (const auto& [id, job] : state.jobs) list.push_back(job);
  return list;
}

}  // namespace

void open_system_panel(const StatePtr& state, const std::string& name) {
  const PanelSize* panel = nullptr;
  for (const PanelSize& row : kPanels) {
    if (row.name == name) panel = &row;
  }
  if (!panel) {
    base::log_line("system.open: unknown panel " + debug_quoted(name));
    return;
  }
  Surface& system = *state->system;
  // Asking again for the panel on show closes it. Power is left out, so a second request sets it
  // up and shows it again.
  if (name != "power" && system.shown && state->system_panel == name) {
    close_system_panel(*state);
    return;
  }
  state->system_panel = name;
  const int height = system_panel_height(state->status, name).value_or(panel->height);
  // The surface is shared, so every property that differs between power and the other panels is
  // set on each opening; otherwise one would inherit the anchors, margins or keyboard mode of the
  // other.
  if (GtkWindow* window = system.window ? GTK_WINDOW(system.window) : nullptr) {
    const bool power = name == "power";
    gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_BOTTOM, !power);
    gtk_layer_set_anchor(window, GTK_LAYER_SHELL_EDGE_RIGHT, !power);
    gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_BOTTOM, power ? 0 : 6);
    gtk_layer_set_margin(window, GTK_LAYER_SHELL_EDGE_RIGHT, power ? 0 : 6);
    gtk_layer_set_keyboard_mode(window, power ? GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE
                                              : GTK_LAYER_SHELL_KEYBOARD_MODE_ON_DEMAND);
    // The size request is also the window's minimum, so it has to change first. Going from tasks
    // (440 by 440) to sound (360 by 300), a resize alone would stop at the old minimum.
    gtk_widget_set_size_request(system.window, panel->width, height);
    gtk_window_resize(window, panel->width, height);
  }
  // Any other panel turns this off again, also when it replaces the network panel without a close
  // in between.
  if (state->tray) state->tray->set_wifi_wanted(name == "network");
  if (name == "notifications") {
    // Opening the list counts as reading it, so the zero is set before the push.
    state->unread = 0;
    push_notifications(*state);
  }
  json message = {{"type", "panel"}, {"panel", name}, {"jobs", job_list(*state)}};
  if (name == "power") {
    message["can_suspend"] = can_suspend();
    message["user"] = user_identity();
  } else {
    json notifications = json::array();
    for (const json& n : state->notifications) notifications.push_back(n);
    message["tray"] = tray_json(state->status);
    message["notifications"] = notifications;
    message["dnd"] = state->do_not_disturb;
    message["model_ready"] = state->model_ready;
  }
  // The content is pushed before the surface is shown.
  push(*state, system, message);
  show_surface(system);
}

void close_system_panel(ShellState& state) {
  hide_surface(*state.system);
  state.system_panel.clear();
  if (state.tray) state.tray->set_wifi_wanted(false);
}

// The hook may answer later, as suspend does when it waits for the lock. The error is logged even
// if the state is gone by then; only the message on the panel needs it.
void report_session_error(const StatePtr& state, const std::string& action) {
  if (!state->hooks.session_action) return;
  WeakState weak = state;
  state->hooks.session_action(action, [weak](std::optional<std::string> error) {
    if (!error) return;
    base::log_line(*error);
    if (StatePtr strong = weak.lock()) {
      push(*strong, *strong->panel, {{"type", "error"}, {"message", *error}});
    }
  });
}

void run_session_command(const StatePtr& state, const std::string& action) {
  std::optional<std::size_t> asked;
  if (state->hooks.close_all_toplevels) asked = state->hooks.close_all_toplevels();
  // With no hook, no answer or no windows there is nothing to wait for, so the action runs at
  // once.
  if (!asked || *asked == 0) {
    report_session_error(state, action);
    return;
  }
  base::log_line(action + ": asked " + std::to_string(*asked) + " window(s) to close");
  const Clock::time_point asked_at = Clock::now();
  WeakState weak = state;
  add_timeout(200, [weak, action, asked_at] {
    StatePtr strong = weak.lock();
    if (!strong) return false;
    // Stays 0 when the windows can't be listed, which then counts as all closed, so the action
    // isn't held up.
    std::size_t left = 0;
    if (strong->hooks.toplevels) {
      if (auto windows = strong->hooks.toplevels()) left = windows->size();
    }
    if (left == 0) {
      report_session_error(strong, action);
      return false;
    }
    // Checked once per 200 ms tick, so the action goes ahead on the first tick past 4 s, even if a
    // window is still open, for example on a question about unsaved work.
    if (Clock::now() - asked_at > std::chrono::seconds(4)) {
      base::log_line(action + ": " + std::to_string(left) +
                     " window(s) still open; going ahead");
      report_session_error(strong, action);
      return false;
    }
    return true;
  });
}

void show_safe_dialog(const StatePtr& state) {
  if (!state->safe) return;
  show_surface(*state->safe);
  // The listing starts here only if the dialog's surface is already ready.
  if (state->safe->ready) start_safe_listing(state, state->safe_reason.value_or(""));
}

void leave_safe_mode(ShellState& state) {
  base::log_line("leaving safe mode");
  // Must come before the exit: a marker left behind would bring the next start up in safe mode
  // again.
  clear_safe_mode();
  if (state.hooks.exit) state.hooks.exit(75);
}

void report_safe_error(ShellState& state, std::string_view step, const base::Error& error) {
  base::log_line(std::string(step) + ": " + error.to_string());
  if (state.safe) {
    push(state, *state.safe,
         {{"type", "safe.error"}, {"message", std::string(step) + ": " + error_text(error)}});
  }
}

void part_broken(ShellState& state, const PartDescriptor& part, const std::string& reason) {
  Surface& surface = surface_by_name(state, part.surface);
  // Read only to name the version; if the manifest doesn't load, the message goes without it. With
  // version 2.0 it begins "The launcher 2.0 is broken: ".
  auto manifest = proto::load_manifest(surface.root);
  const std::string version = manifest ? " " + manifest->version : "";
  const std::string message =
      "The " + lower(part.display) + version + " is broken: " + reason;
  base::log_line(message + "; exiting");
  // Written before the exit hook ends the process, so that `read_safe_mode` can later add it as
  // the last problem.
  write_failure_marker(message);
  if (state.hooks.exit) state.hooks.exit(3);
}

void start_watchdog_fired(const StatePtr& state, const PartDescriptor& part,
                          std::uint32_t load_count) {
  Surface& surface = surface_by_name(*state, part.surface);
  // A timer speaks only for the load it was armed for. If it was armed at count 3 and the surface
  // is now at 4, it does nothing, and the newer load relies on its own timer.
  if (surface.load_count == load_count && !surface.ready) {
    // The 12 here is the delay set in `arm_start_watchdog`; change both together.
    part_broken(*state, part, "it didn't start within " + std::to_string(12) + " s");
  }
}

void arm_start_watchdog(const StatePtr& state, const PartDescriptor& part) {
  // Taken now, not when the timer fires, so that a later load can be told apart.
  const std::uint32_t load_count = surface_by_name(*state, part.surface).load_count;
  WeakState weak = state;
  add_timeout(12'000, [weak, part, load_count] {
    if (StatePtr strong = weak.lock()) start_watchdog_fired(strong, part, load_count);
    return false;
  });
}

}  // namespace wendro::shell
