/*
 * Loads a fixed style sheet for the host's header bars into the default screen, and ends the GTK
 * main loop when a window is destroyed.
 */
#include "host/app/host_css.hpp"

#include "host/app/gobject_ptr.hpp"

namespace wendro::host {

namespace {

constexpr const char* kHostCss = R"CSS(
headerbar.wendro-frame { min-height: 34px; padding: 0 6px; }
headerbar.wendro-frame .wendro-icon { font-size: 16px; margin: 0 4px; }
headerbar.wendro-frame .wendro-sparkle { padding: 0 8px; }
headerbar.wendro-frame .wendro-sparkle.wendro-off label { opacity: 0.4; }
headerbar.wendro-preview { background: #efe9ff; }
)CSS";

}  // namespace

void install_host_css() {
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen) return;
  GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
  GError* raw = nullptr;
  if (!gtk_css_provider_load_from_data(provider.get(), kHostCss, -1, &raw)) {
    if (raw) g_error_free(raw);
    return;
  }
  // The screen keeps its own reference, so the sheet stays in force after provider drops ours on
  // return.
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider.get()),
                                            kHostCssPriority);
}

void quit_on_destroy(GtkWidget*, gpointer) {
  // Level 0 means no loop is running to quit; in nested loops only the innermost ends.
  if (gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace wendro::host
