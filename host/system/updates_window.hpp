#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

#include "host/system/system_paths.hpp"

namespace wendro::host::system {

/// The Software Updates window's widgets; main thread only.
struct UpdatesWindowState {
  SystemPaths paths;
  GtkWidget* window = nullptr;
  GtkWidget* summary = nullptr;
  GtkWidget* packages = nullptr;
  GtkWidget* details = nullptr;
  GtkWidget* spinner = nullptr;
  GtkWidget* check_button = nullptr;
  GtkWidget* install_button = nullptr;
  std::string output;  ///< the current run's lines, each followed by "\n"
};
using UpdatesWindowPtr = std::shared_ptr<UpdatesWindowState>;

/// Builds and shows the window (GTK already started) without running the main loop.
UpdatesWindowPtr build_updates_window(const SystemPaths& paths);

void refresh_updates(const UpdatesWindowPtr& state, const std::optional<std::string>& note);
void run_update_action(const UpdatesWindowPtr& state, const std::string& verb);
void finish_update_action(const UpdatesWindowPtr& state, int code, const std::string& output,
                          const std::string& verb);

}  // namespace wendro::host::system
