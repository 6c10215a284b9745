#pragma once

// The shell's one record of what its pages show, and the surfaces the pages live on. Main
// thread only; callbacks that may outlive it hold it weakly.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/daemon_records.hpp"
#include "shell/idle_settings.hpp"
#include "shell/part_table.hpp"
#include "shell/tray_controls.hpp"

namespace wendro::shell {

using Clock = std::chrono::steady_clock;

/// One layer-shell window with its web view.
struct Surface {
  std::string root;  ///< the folder its files come from
  std::string name;  ///< panel, launcher, desktop, prompt, system, osd, safe
  GtkWidget* window = nullptr;
  std::optional<PartDescriptor> descriptor;  ///< only for the three parts
  WebKitWebView* webview = nullptr;          ///< belongs to its container
  std::string page;                          ///< the page inside the root
  Clock::time_point created;                 ///< when the current load began
  std::uint32_t load_count = 0;
  bool ready = false;
  bool shown = false;  ///< whether the shell has the window on screen
  /// When its web process ended lately, oldest first (see page_recovery.hpp).
  std::vector<Clock::time_point> page_ends;
};

/// A window of another client as the window list reports it.
struct Toplevel {
  std::uint32_t id = 0;
  std::string title;
  std::string app_id;
  bool activated = false, minimized = false, maximized = false;
};

/// What the shell does to the world, replaceable so that tests can watch it.
struct ShellHooks {
  /// Hands a push to a page (the default runs it in the surface's web view).
  std::function<void(Surface&, const nlohmann::json&)> push;
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  /// Ends the process (part broken: 3; safe-mode restart: 75).
  std::function<void(int)> exit;
  /// Restarts idle handling with the given minutes.
  std::function<void(const IdleMinutes&)> restart_idle;
  /// The current windows of the window list, or none when there is no window list.
  std::function<std::optional<std::vector<Toplevel>>()> toplevels;
  /// Activates a window of the list.
  std::function<void(std::uint32_t)> click_toplevel;
  /// Asks every listed window to close: the number asked, none without a window list.
  std::function<std::optional<std::size_t>()> close_all_toplevels;
  /// Runs a session action; the callback gets its error text, none on success.
  std::function<void(const std::string&, std::function<void(std::optional<std::string>)>)>
      session_action;
};

class ShellState {
 public:
  ShellHooks hooks;

  std::optional<std::string> safe_reason;
  std::shared_ptr<Surface> panel, launcher, desktop, prompt, system, osd, safe;

  std::uint32_t osd_generation = 0;
  std::vector<AppInfo> apps;
  std::map<std::uint64_t, nlohmann::json> jobs;
  std::optional<nlohmann::json> usage;
  std::deque<nlohmann::json> permissions;
  IdleMinutes idle;
  std::string system_panel;
  TrayStatus status;
  std::shared_ptr<TrayHandle> tray;  ///< none until the poller runs (and in tests)
  std::deque<nlohmann::json> notifications;  ///< newest first
  std::uint64_t next_notification_id = 1;
  GtkWidget* sparkle = nullptr;
  std::uint32_t unread = 0;
  std::uint32_t updates = 0;
  bool launcher_open = false;
  bool do_not_disturb = false;
  bool model_ready = true;

  /// Media keys run one at a time; the ones waiting for their turn (key, direction).
  bool media_key_running = false;
  std::deque<std::pair<std::string, std::string>> media_keys;

  /// One save of do-not-disturb at a time; the flag to save once the running one is back.
  bool dnd_saving = false;
  std::optional<bool> dnd_pending;
};

using StatePtr = std::shared_ptr<ShellState>;
using WeakState = std::weak_ptr<ShellState>;

/// "panel", "launcher", "desktop", "system" and (in safe mode) "safe" give those surfaces;
/// every other name gives the prompt.
Surface& surface_by_name(ShellState& state, std::string_view name);

/// The surface of exactly that name, none when there is none (the safe one outside safe mode).
Surface* surface_named(ShellState& state, std::string_view name);

/// One push through the hooks; dropped when the surface has no web view.
void push(ShellState& state, Surface& surface, const nlohmann::json& message);

/// Shows, presents and focuses a surface's window (when it has one).
void show_surface(Surface& surface);
void hide_surface(Surface& surface);

// State operations and their pushes.
void push_tasks_summary(ShellState& state);
void forget_job(ShellState& state, std::uint64_t id, bool force);
std::optional<std::string> refresh_app_list(ShellState& state);
void push_app_list(ShellState& state, const std::optional<std::string>& error);
void set_launcher_open(const StatePtr& state, bool open);
void push_launcher_state(ShellState& state);
void push_desktop_size(ShellState& state, int width, int height);
void push_toplevels(ShellState& state, const std::vector<Toplevel>& toplevels);
void push_notifications(ShellState& state);
void set_do_not_disturb(const StatePtr& state, bool on);
void show_next_permission(ShellState& state);
void show_osd(const StatePtr& state, const std::string& kind, std::uint32_t percent, bool mute);
void report_task_error(ShellState& state, const base::Error& error);

/// What a page shows for a call that found no daemon listening: a sentence, not the socket's
/// error.
inline constexpr const char* kDaemonAway = "The desktop's service isn't running; trying again…";
bool daemon_away(const base::Error& error);

/// The error's own message when it has no causes, else the whole chain joined by ": "; the
/// sentence above when the daemon is away.
std::string error_text(const base::Error& error);
/// The whole chain joined by ": ", or the sentence above when the daemon is away.
std::string chain_text(const base::Error& error);

/// Stores a new status from the poller and pushes what changed.
void apply_tray_status(ShellState& state, TrayStatus status);

/// Whether a job object's `state` is one of the live ones.
bool job_is_live(const nlohmann::json& job);

}  // namespace wendro::shell
