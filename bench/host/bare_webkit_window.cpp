// A bare WebKitGTK window loading one page from a file: the floor the app host is measured
// against.
//
//   bare_webkit_window PAGE.html
//
// It prints (stderr) the milliseconds from its start to the page's commit, its finish and the
// first frame painted after it; see paint_probe.hpp for the environment it reads.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "paint_probe.hpp"

namespace {

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  gtk_main_quit();
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_webkit_window PAGE.html\n");
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "bare_webkit_window: cannot open the display\n");
    return 1;
  }
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(argv[1], nullptr, &error);
  if (!uri) {
    std::fprintf(stderr, "bare_webkit_window: %s: %s\n", argv[1], error->message);
    g_error_free(error);
    return 1;
  }
  bench::host::install_paint_probe();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
