#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "host/system/disk_choices.hpp"
#include "host/system/system_paths.hpp"

namespace wendro::host::system {

/// The install-to-disk window's widgets and log; main thread only.
struct InstallDiskState {
  std::vector<DiskChoice> disks;
  std::vector<GtkWidget*> radios;
  GtkWidget* window = nullptr;
  GtkWidget* user_entry = nullptr;
  GtkWidget* password_entry = nullptr;
  GtkWidget* again_entry = nullptr;
  GtkWidget* computer_entry = nullptr;
  GtkWidget* confirm = nullptr;
  GtkWidget* message = nullptr;
  GtkWidget* details = nullptr;
  GtkWidget* spinner = nullptr;
  GtkWidget* install_button = nullptr;
  GtkWidget* form = nullptr;
  std::string log;
};
using InstallDiskPtr = std::shared_ptr<InstallDiskState>;

/// Probes the disks and builds the window (GTK started), without the main loop.
InstallDiskPtr build_install_disk_window(const SystemPaths& paths);

void start_disk_install(const InstallDiskPtr& state);
void finish_disk_install(const InstallDiskPtr& state, int code, const std::string& text);

}  // namespace wendro::host::system
