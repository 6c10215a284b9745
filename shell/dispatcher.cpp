/*
 * Turns text messages from the shell's pages into actions on the shared state. A message is
 * parsed, checked against what its sender may send, and only then handled by a switch on its kind.
 * A page's ready message is answered with the state it has to show. A page error is either
 * reported or marks the part as broken, depending on the surface's ready flag and age.
 */
#include "shell/dispatcher.hpp"

#include <chrono>

#include "base/log.hpp"
#include "proto/daemon_client.hpp"
#include "shell/safe_actions.hpp"
#include "shell/tasks.hpp"
#include "shell/text_forms.hpp"
#include "shell/ui_msg.hpp"

namespace wendro::shell {

using nlohmann::json;
using K = UiMsg::Kind;

namespace {

// A freshly loaded page has none of the earlier pushes, so the current state is sent again; the
// panel needs the most.
void on_ready(const StatePtr& state, std::string_view sender) {
  Surface& surface = surface_by_name(*state, sender);
  surface.ready = true;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      state->hooks.now() - surface.created);
  base::log_line(std::string(sender) + " ready (" + std::to_string(elapsed.count()) + " ms)");
  ShellState& s = *state;
  if (sender == "panel") {
    push_launcher_state(s);
    // Without a toplevels hook, or when it gives no list, the panel still gets an empty one.
    std::optional<std::vector<Toplevel>> windows;
    if (s.hooks.toplevels) windows = s.hooks.toplevels();
    push_toplevels(s, windows.value_or(std::vector<Toplevel>{}));
    if (s.usage) push(s, *s.panel, {{"type", "usage"}, {"usage", *s.usage}});
    for (const auto& [id, job] : s.jobs) push(s, *s.panel, {{"type", "job"}, {"job", job}});
    push_tasks_summary(s);
    if (s.safe_reason) push(s, *s.panel, {{"type", "safe-mode"}, {"reason", *s.safe_reason}});
    push(s, *s.panel, {{"type", "tray"}, {"tray", tray_summary(s.status)}});
    push_notifications(s);
    push(s, *s.panel, {{"type", "updates"}, {"count", s.updates}});
  } else if (sender == "launcher") {
    push_app_list(s, std::nullopt);
  } else if (sender == "desktop") {
    int width = 0, height = 0;
    if (s.desktop->window) {
      width = gtk_widget_get_allocated_width(s.desktop->window);
      height = gtk_widget_get_allocated_height(s.desktop->window);
    }
    push_desktop_size(s, width, height);
  } else if (sender == "prompt") {
    if (s.prompt->shown) show_next_permission(s);
  } else if (sender == "safe") {
    start_safe_listing(state, s.safe_reason.value_or(""));
  }
}

// A surface without a descriptor only gets a log line. For a part, an error once it is ready and
// at least 8 s old is reported; any other breaks it. So a launcher error at 5 s breaks it even if
// ready, and one at 9 s breaks it if ready never came.
void on_page_error(const StatePtr& state, std::string_view sender, const std::string& message) {
  Surface& surface = surface_by_name(*state, sender);
  const std::string logged = std::string(sender) + ": page error: " + cut_chars(message, 300);
  if (!surface.descriptor) {
    base::log_line(logged);
    return;
  }
  // The cast drops the fraction, so 7.9 s counts as 7 and the part is still young.
  const auto age =
      std::chrono::duration_cast<std::chrono::seconds>(state->hooks.now() - surface.created);
  if (surface.ready && age.count() >= 8) {
    base::log_line(logged);
    // The panel's own errors stay in the log, since the notice would have to be shown by the page
    // that just failed.
    if (surface.name != "panel") {
      std::string display(surface.descriptor->display);
      // std::tolower is undefined for most negative values, which a plain char can hold, hence the
      // detour through unsigned char.
      for (char& c : display) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      push(*state, *state->panel,
           {{"type", "error"},
            {"message", "The " + display + " hit an error: " + cut_chars(message, 160)}});
    }
    return;
  }
  part_broken(*state, *surface.descriptor, "it threw while starting: " + cut_chars(message, 300));
}

// The sign is checked before the conversion, as -1 read as uint64_t would become a huge id. A
// string such as "7" gives no id, and the callers then do nothing.
std::optional<std::uint64_t> arg_id(const json& arg) {
  if (!arg.is_object()) return std::nullopt;
  auto id = arg.find("id");
  if (id == arg.end() || !id->is_number_integer()) return std::nullopt;
  if (!id->is_number_unsigned() && id->get<std::int64_t>() < 0) return std::nullopt;
  return id->get<std::uint64_t>();
}

void on_system_do(const StatePtr& state, const std::string& action, const json& arg) {
  if (action == "dnd.set") {
    // contains comes before arg["on"], because reading a missing key of a const json object is
    // undefined. Any value but true means off.
    const bool on = arg.is_object() && arg.contains("on") && arg["on"].is_boolean() &&
                    arg["on"].get<bool>();
    set_do_not_disturb(state, on);
  } else if (action == "job.cancel" || action == "job.accept" || action == "job.reject") {
    auto id = arg_id(arg);
    if (!id) return;
    const char* method = action == "job.cancel"   ? "jobs.cancel"
                         : action == "job.accept" ? "mutation.accept"
                                                  : "mutation.reject";
    start_daemon_task(state, method, {{"id", *id}});
  } else if (action == "job.dismiss") {
    if (auto id = arg_id(arg)) forget_job(*state, *id, true);
  } else if (action == "jobs.clear") {
    // The ids are copied first so that forget_job can erase from the map without disturbing the
    // walk over it.
    std::vector<std::uint64_t> ids;
    for (const auto& [id, job] : state->jobs) ids.push_back(id);
    for (std::uint64_t id : ids) forget_job(*state, id, true);
  } else if (action == "notifications.clear") {
    state->notifications.clear();
    push_notifications(*state);
  } else if (action == "lock" || action == "suspend") {
    close_system_panel(*state);
    report_session_error(state, action);
  } else if (action == "logout" || action == "restart" || action == "shutdown") {
    close_system_panel(*state);
    run_session_command(state, action);
  } else {
    start_tray_action(state, action, arg);
  }
}

}  // namespace

void dispatch_ui_message(const StatePtr& state, std::string_view sender, std::string_view text) {
  std::optional<UiMsg> msg = parse_ui_msg(text);
  if (!msg) {
    base::log_line(std::string(sender) + ": ignoring message " + cut_chars(text, 200));
    return;
  }
  if (!may_send(msg->kind, sender)) {
    base::log_line(std::string(sender) + " may not send " + cut_chars(text, 200));
    return;
  }
  switch (msg->kind) {
    case K::kReady: on_ready(state, sender); break;
    case K::kPageError: on_page_error(state, sender, msg->text); break;
    case K::kLauncherToggle: set_launcher_open(state, !state->launcher_open); break;
    case K::kLauncherClose: set_launcher_open(state, false); break;
    case K::kLaunch: {
      // The launcher closes whether or not the launch succeeds. The daemon call gives its result
      // right here, so the dispatcher waits for it. On failure the log gets the full error and the
      // panel the chain_text form.
      set_launcher_open(state, false);
      auto launched = proto::daemon_call_as<LaunchResult>("apps.launch", {{"id", msg->text}});
      if (launched) {
        base::log_line("launched " + launched->id + " (pid " + std::to_string(launched->pid) +
                       ")");
      } else {
        base::log_line("launching " + msg->text + ": " + launched.error().to_string());
        push(*state, *state->panel, {{"type", "error"}, {"message", chain_text(launched.error())}});
      }
      break;
    }
    case K::kToplevelClick:
      if (state->hooks.click_toplevel) state->hooks.click_toplevel(static_cast<std::uint32_t>(msg->number));
      break;
    case K::kRun:
      // Tested before the launcher is closed below, so a second run message arriving after the
      // first finds it closed and is dropped.
      if (!state->launcher_open) {
        base::log_line("ignoring run " + debug_quoted(msg->text) + ": the launcher isn't open");
        break;
      }
      set_launcher_open(state, false);
      start_generate_task(state, msg->text);
      break;
    case K::kJobCancel: start_daemon_task(state, "jobs.cancel", {{"id", msg->number}}); break;
    case K::kJobDecide:
      start_daemon_task(state, msg->flag ? "mutation.accept" : "mutation.reject",
                        {{"id", msg->number}});
      break;
    case K::kPermissionDecide:
      hide_surface(*state->prompt);
      start_permission_decision(state, msg->number, msg->flag);
      break;
    case K::kSafeShow: show_safe_dialog(state); break;
    case K::kSafeHide:
      if (state->safe) hide_surface(*state->safe);
      break;
    case K::kSafeLeave: leave_safe_mode(*state); break;
    case K::kSafeReset: start_safe_reset(state); break;
    case K::kSafeRollback: start_safe_rollback(state, msg->text, msg->commit); break;
    case K::kSystemOpen:
      if (msg->text == "updates") {
        start_daemon_task(state, "packages.updates", nullptr);
      } else {
        open_system_panel(state, msg->text);
      }
      break;
    case K::kSystemClose: close_system_panel(*state); break;
    case K::kSystemDo: on_system_do(state, msg->text, msg->arg); break;
  }
}

}  // namespace wendro::shell
