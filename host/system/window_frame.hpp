#pragma once

#include <gtk/gtk.h>

#include <string>

#include "base/result.hpp"

namespace wendro::host::system {

/// Names the program and the application, starts GTK and adds the host's style sheet: what
/// every system window does before building itself. Fails with "initialising GTK".
base::Status start_system_window(const char* program_name, const char* application_name);

/// A window with the system windows' header bar: style class "wendro-frame", only a close
/// button, `icon` at its start, `title` as window and header title. Its "destroy" quits the
/// main loop.
GtkWidget* system_window(const char* title, const char* icon, int width, int height,
                         GtkWidget** header = nullptr);

/// Scrolls a log view to its end after `line` and a newline were added.
void append_log_line(GtkTextView* view, const std::string& line);

/// A monospace, read-only log view that wraps at any character.
GtkWidget* log_view();

}  // namespace wendro::host::system
