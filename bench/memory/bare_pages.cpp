// Bare WebKitGTK windows, one default web view each, loading local pages: the floor a program
// showing the same pages is measured against.
//
//   bare_pages PAGE.html...
//
// Prints "ready" on stdout once every page has finished loading.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

int pending = 0;

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (--pending == 0) {
    std::printf("ready\n");
    std::fflush(stdout);
  }
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  gtk_main_quit();
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "bare_pages: cannot open the display\n");
    return 1;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: bare_pages PAGE.html...\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(argv[i], nullptr, &error);
    if (!uri) {
      std::fprintf(stderr, "bare_pages: %s: %s\n", argv[i], error->message);
      g_error_free(error);
      return 1;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    ++pending;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
    gtk_widget_show_all(window);
  }
  gtk_main();
  return 0;
}
