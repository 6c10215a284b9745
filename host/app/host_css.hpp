#pragma once

#include <gtk/gtk.h>

namespace wendro::host {

/// The priority of the host's style sheet over the theme's.
inline constexpr unsigned kHostCssPriority = 600;

/// Adds the host's style sheet to the default screen; installs nothing, silently, when the
/// sheet does not parse or there is no screen.
void install_host_css();

/// The "destroy" handler of a top-level window: leaves the running GTK main loop, if any, so
/// the window's function returns however the window went away.
void quit_on_destroy(GtkWidget* window, gpointer = nullptr);

}  // namespace wendro::host
