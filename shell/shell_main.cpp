/*
 * Starts the desktop shell and runs it until its GTK main loop ends. Start-up settles safe mode
 * first, since that decides which parts are loaded, then creates the surfaces and their web views,
 * and only then connects window signals, the window list, the tray poller and the daemon's event
 * stream. These sources meet in one shared ShellState: callbacks hold it weakly and do nothing to
 * it once it is gone. Settings are read from the daemon before the first windows are shown. A step
 * that fails early returns an error, which the entry point prints before returning 1.
 */
#include "shell/shell_main.hpp"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/child_process.hpp"
#include "base/log.hpp"
#include "proto/daemon_client.hpp"
#include "proto/paths.hpp"
#include "shell/dispatcher.hpp"
#include "shell/event_stream.hpp"
#include "shell/idle.hpp"
#include "shell/part_menu.hpp"
#include "shell/session.hpp"
#include "shell/window_list.hpp"
#include "shell/safe_actions.hpp"
#include "shell/safe_markers.hpp"
#include "shell/shift_check.hpp"
#include "shell/surface_view.hpp"

namespace wendro::shell {
namespace {

using nlohmann::json;

// Sets `status` only after the main loop has ended; on an early error it stays as the caller set
// it, and the returned error tells what failed.
base::Status run(int argc, char** argv, int& status) {
  if (!gtk_init_check(&argc, &argv)) {
    return base::Error("no display to show the desktop on").context("initialising GTK");
  }

  bool safe_flag = false;
  // gtk_init_check has already taken GTK's own options out of argv, so this loop sees what
  // remains. It starts at 1 to pass over the program name.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--safe") == 0) {
      safe_flag = true;
      break;
    }
  }
  if (safe_flag) write_safe_mode("Safe mode was requested (--safe).");
  // Shift is checked only when no safe-mode reason is stored yet, so a reason written for --safe
  // just above is not replaced by the Shift one.
  if (!read_safe_mode() && check_shift_held()) {
    base::log_line("Shift is held: starting in safe mode");
    write_safe_mode("Shift was held while the shell started.");
  }
  // Read again because either branch above may have just written a reason; from here on this one
  // value decides the mode.
  std::optional<std::string> reason = read_safe_mode();
  if (reason) {
    base::log_line("SAFE MODE: " + *reason);
  } else {
    base::log_line("starting");
  }
  const bool safe = reason.has_value();

  const std::string ui_dir =
      proto::resource_dir("WENDRO_SHELL_UI", proto::source_tree_dir("shell/ui"), "shell-ui");

  // Filled in the order of kParts, so packages[i] belongs to kParts[i] in the surface loop below.
  // All parts are looked up before any window is created.
  std::vector<PartPackage> packages;
  for (const PartDescriptor& part : kParts) {
    WENDRO_TRY_ASSIGN(PartPackage package, find_shell_part(part.package, safe));
    packages.push_back(std::move(package));
  }
  for (const PartPackage& package : packages) {
    base::log_line(package.manifest.id + " " + package.manifest.version + " from " +
                   package.directory);
  }

  auto statuses = MainChannel<TrayStatus>::create();
  auto tray = start_tray_poller(statuses);
  auto state = std::make_shared<ShellState>();
  state->tray = tray;
  state->safe_reason = reason;
  state->hooks.push = [](Surface& surface, const json& message) { push_to_page(surface, message); };
  // std::exit does not return to run, so the closing calls after gtk_main are not reached this
  // way.
  state->hooks.exit = [](int code) { std::exit(code); };
  auto idle = std::make_shared<IdleState>();
  // The hook holds its own reference to the idle state, which therefore lives as long as the hook
  // does.
  state->hooks.restart_idle = [idle](const IdleMinutes& minutes) { idle->restart(minutes); };

  for (std::size_t i = 0; i < kParts.size(); ++i) {
    const std::string name(kParts[i].surface);
    auto surface = create_surface(*state, name, kParts[i],
                                  create_layer_window(name, &packages[i].manifest),
                                  packages[i].directory);
    // The choice goes by position: kParts[0] becomes the panel, kParts[1] the launcher and a later
    // entry the desktop. Reordering kParts without changing this line would swap the surfaces.
    surface->page = packages[i].manifest.entry;
    (i == 0 ? state->panel : i == 1 ? state->launcher : state->desktop) = surface;
  }
  state->prompt = create_surface(*state, "prompt", std::nullopt,
                                 create_layer_window("prompt", nullptr), ui_dir);
  state->system = create_surface(*state, "system", std::nullopt,
                                 create_layer_window("system", nullptr), ui_dir);
  state->osd =
      create_surface(*state, "osd", std::nullopt, create_layer_window("osd", nullptr), ui_dir);
  if (safe) {
    state->safe = create_surface(*state, "safe", std::nullopt,
                                 create_layer_window("safe", nullptr), ui_dir);
  }

  // The panel row: its page, then the sparkle and power buttons at the end.
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  // A GTK window takes a single child, so the page and the buttons share this row.
  gtk_container_add(GTK_CONTAINER(state->panel->window), row);
  GtkWidget* panel_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_widget_set_hexpand(panel_box, TRUE);
  gtk_box_pack_start(GTK_BOX(row), panel_box, TRUE, TRUE, 0);
  // Widgets packed from the end fill inwards: power, packed first, sits at the outer edge and
  // sparkle beside it.
  GtkWidget* power = build_power_button(state);
  gtk_box_pack_end(GTK_BOX(row), power, FALSE, FALSE, 0);
  GtkWidget* sparkle = build_sparkle_button(state);
  gtk_box_pack_end(GTK_BOX(row), sparkle, FALSE, FALSE, 0);
  state->sparkle = sparkle;

  auto build = [&](Surface& surface, GtkWidget* container) -> base::Status {
    return create_surface_webview(state, surface, container);
  };
  WENDRO_TRY(build(*state->panel, panel_box));
  for (Surface* surface : {state->launcher.get(), state->desktop.get(), state->prompt.get(),
                           state->system.get(), state->osd.get(), state->safe.get()}) {
    // state->safe is null unless the shell is in safe mode.
    if (!surface) continue;
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(surface->window), box);
    WENDRO_TRY(build(*surface, box));
  }

  // Each connection gets its own heap-allocated weak pointer, deleted by GLib when the closure is
  // finalised. A strong pointer here would let the windows' handlers keep the state alive.
  auto connect_weak = [&](GtkWidget* widget, const char* signal, GCallback callback) {
    g_signal_connect_data(widget, signal, callback, new WeakState(state),
                          [](gpointer data, GClosure*) { delete static_cast<WeakState*>(data); },
                          GConnectFlags(0));
  };
  connect_weak(state->launcher->window, "focus-out-event",
               G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                 if (StatePtr strong = static_cast<WeakState*>(data)->lock()) {
                   set_launcher_open(strong, false);
                 }
                 // FALSE lets the event go on to GTK's other handlers.
                 return FALSE;
               }));
  connect_weak(state->system->window, "focus-out-event",
               G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                 StatePtr strong = static_cast<WeakState*>(data)->lock();
                 // The power panel stays open when it loses the focus; other system panels close.
                 if (strong && strong->system_panel != "power") close_system_panel(*strong);
                 return FALSE;
               }));
  connect_weak(state->desktop->window, "size-allocate",
               G_CALLBACK(+[](GtkWidget*, GdkRectangle* box, gpointer data) {
                 if (StatePtr strong = static_cast<WeakState*>(data)->lock()) {
                   push_desktop_size(*strong, box->width, box->height);
                 }
               }));

  state->hooks.session_action = [](const std::string& action,
                                   std::function<void(std::optional<std::string>)> done) {
    run_session_action(action, std::move(done));
  };
  auto listed = WindowList::connect([weak = WeakState(state)](const std::vector<Toplevel>& windows) {
    if (StatePtr strong = weak.lock()) push_toplevels(*strong, windows);
  });
  std::shared_ptr<WindowList> windows;
  if (listed) {
    windows = std::move(listed).value();
    // The local `windows` owns the list until run returns. The hooks hold it weakly, and those
    // with a result answer nullopt once it is gone.
    std::weak_ptr<WindowList> weak_list = windows;
    state->hooks.toplevels = [weak_list]() -> std::optional<std::vector<Toplevel>> {
      if (auto list = weak_list.lock()) return list->snapshot();
      return std::nullopt;
    };
    state->hooks.click_toplevel = [weak_list](std::uint32_t id) {
      if (auto list = weak_list.lock()) list->click(id);
    };
    state->hooks.close_all_toplevels = [weak_list]() -> std::optional<std::size_t> {
      if (auto list = weak_list.lock()) return list->close_all();
      return std::nullopt;
    };
  } else {
    // The shell carries on without a list; the three toplevel hooks are then left unset.
    base::log_line("no window list: " + listed.error().to_string());
  }

  statuses->set_receiver([weak = WeakState(state), statuses](TrayStatus report) {
    StatePtr strong = weak.lock();
    if (!strong) {
      statuses->close();
      return;
    }
    apply_tray_status(*strong, std::move(report));
  });

  auto events = start_event_stream();
  WeakState weak = state;
  events->set_receiver([weak, events](json event) {
    StatePtr strong = weak.lock();
    if (!strong) {
      events->close();
      return;
    }
    handle_daemon_event(strong, event);
  });

  (void)refresh_app_list(*state);

  const char* user = std::getenv("USER");
  base::ChildSpec pkill;
  pkill.argv = {"pkill", "-u", user ? user : "", "-x", "swayidle"};
  pkill.err = base::Stdio::kNull;
  // Waiting ensures that pkill has finished before restart_idle is called below, so it cannot hit
  // a swayidle started from then on.
  if (auto child = base::Child::spawn(pkill)) (void)child->wait();

  auto settings = proto::daemon_call("settings.get", nullptr);
  // A failed call, or an answer without "settings", gives null, which also leaves do-not-disturb
  // off. So does a value of the wrong type: {"do_not_disturb": "yes"} fails is_boolean and yields
  // false.
  json values = settings && settings->is_object() && settings->contains("settings")
                    ? (*settings)["settings"]
                    : json(nullptr);
  state->idle = idle_minutes_from(values);
  if (state->hooks.restart_idle) state->hooks.restart_idle(state->idle);
  state->do_not_disturb = values.is_object() && values.contains("do_not_disturb") &&
                          values["do_not_disturb"].is_boolean() &&
                          values["do_not_disturb"].get<bool>();

  gtk_widget_show_all(state->desktop->window);
  state->desktop->shown = true;
  gtk_widget_show_all(state->panel->window);
  state->panel->shown = true;
  // Realising creates the launcher's window resources without putting it on the screen.
  gtk_widget_realize(state->launcher->window);

  if (safe) show_safe_dialog(state);

  // Blocks here, dispatching events, until the main loop is told to quit.
  gtk_main();
  events->close();
  statuses->close();
  tray->stop();
  status = 0;
  return {};
}

}  // namespace

int shell_main(int argc, char** argv) {
  g_set_prgname("wendro-shell");
  base::set_program_name("wendro-shell");
  // A daemon that goes away mid-write must not end the shell.
  signal(SIGPIPE, SIG_IGN);
  int status = 1;
  base::Status started = run(argc, argv, status);
  if (!started) {
    std::fputs(base::error_report(started.error()).c_str(), stderr);
    return 1;
  }
  return status;
}

}  // namespace wendro::shell
