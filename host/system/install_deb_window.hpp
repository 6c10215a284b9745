#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "host/system/deb_package.hpp"

namespace wendro::host::system {

/// The package installer's widgets and log; main thread only.
struct DebInstallState {
  std::optional<PackageCopy> copy;
  std::string package;
  std::string original_path;
  GtkWidget* window = nullptr;
  GtkWidget* details = nullptr;
  GtkWidget* status = nullptr;
  GtkWidget* spinner = nullptr;
  GtkWidget* install_button = nullptr;
  GtkWidget* cancel_button = nullptr;
  std::string log;  ///< every line of every run in this window, each followed by "\n"
};
using DebInstallPtr = std::shared_ptr<DebInstallState>;

/// Reads the package at `path` and builds the window (GTK started), without the main loop.
base::Result<DebInstallPtr> build_install_deb_window(const std::string& path);

void run_deb_install(const DebInstallPtr& state);
void finish_deb_install(const DebInstallPtr& state, int code, const std::string& note);

}  // namespace wendro::host::system
