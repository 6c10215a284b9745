#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/app/daemon_link.hpp"
#include "host/app/launch_options.hpp"
#include "proto/manifest.hpp"

namespace wendro::host::app {

/// The state of one app window. Created once, held by a shared pointer; every callback holds
/// a weak pointer and does nothing once the window state is gone. Main thread only.
struct AppWindow {
  std::filesystem::path package_dir;  ///< canonical
  std::optional<std::string> token;
  LaunchMode mode;
  /// Present exactly when the window is connected to the daemon.
  std::shared_ptr<LinkWriter> link;

  // Widgets belong to the window's widget tree; these are borrowed pointers.
  GtkWidget* window = nullptr;
  GtkWidget* header = nullptr;
  GtkWidget* icon_label = nullptr;
  GtkWidget* info_bar = nullptr;
  GtkWidget* info_label = nullptr;
  GtkWidget* menu_button = nullptr;
  WebKitWebView* web_view = nullptr;

  proto::Manifest manifest;
  std::optional<std::string> last_error;
  bool builtin = true;
  bool test_finished = false;
  bool clipboard = false;
  bool model_ready = true;
  /// Test mode: the page errors the catcher posted, in order (the report's `errors`).
  std::vector<std::string> test_errors;
  /// When the page was last loaded again after its web process ended (or by the Reload
  /// button): an end soon after that is not answered with another load.
  std::optional<std::chrono::steady_clock::time_point> page_loaded_again;
  /// The info bar's Reload button, made when the page first stops for good.
  GtkWidget* reload_button = nullptr;

  bool connected() const { return link != nullptr; }
  bool is_normal() const { return std::holds_alternative<NormalMode>(mode); }
  bool is_test() const { return std::holds_alternative<TestMode>(mode); }
  std::optional<std::uint64_t> preview_job() const {
    if (auto* p = std::get_if<PreviewMode>(&mode)) return p->job;
    return std::nullopt;
  }
};

using WeakWindow = std::weak_ptr<AppWindow>;

/// The start address of the app: "wendro://app/" and the entry without leading "./".
std::string start_address(const std::string& entry);

/// How soon after a reload another end of the page counts as one in a row.
inline constexpr auto kPageEndAgainWithin = std::chrono::seconds(15);

/// The page's web process ended (`why`: "crashed", ...): loads the app again, or, when that
/// was just done, says so in the info bar with a Reload button. Test runs are left as they are:
/// their report tells of the end.
void page_process_ended(const std::shared_ptr<AppWindow>& window, const std::string& why);

/// Asks the window to close as its close button would; the process then ends.
void close_app_window(AppWindow& window);

}  // namespace wendro::host::app
