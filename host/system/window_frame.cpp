/*
 * Starts GTK and builds the window frame and log view that system windows share. The start has to
 * succeed before the other functions run, since they create widgets or work on them. Lines
 * appended to a log view keep its newest text in sight.
 */
#include "host/system/window_frame.hpp"

#include "host/app/host_css.hpp"

namespace wendro::host::system {
namespace {

using host::install_host_css;
using host::quit_on_destroy;

}  // namespace

base::Status start_system_window(const char* program_name, const char* application_name) {
  g_set_prgname(program_name);
  g_set_application_name(application_name);
  // Unlike gtk_init, this returns FALSE without a display instead of ending the process, so the
  // caller gets an error to report.
  if (!gtk_init_check(nullptr, nullptr)) {
    return base::Error("no display can be opened").context("initialising GTK");
  }
  install_host_css();
  return {};
}

// The window comes back hidden, and GTK holds its reference until it is destroyed, so the caller
// does not unref it.
GtkWidget* system_window(const char* title, const char* icon, int width, int height,
                         GtkWidget** header_out) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_set_title(GTK_WINDOW(window), title);
  GtkWidget* header = gtk_header_bar_new();
  gtk_style_context_add_class(gtk_widget_get_style_context(header), "wendro-frame");
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(header), ":close");
  gtk_header_bar_set_title(GTK_HEADER_BAR(header), title);
  // The icon is drawn as label text, so it is a string to display, not an icon name or file path.
  gtk_header_bar_pack_start(GTK_HEADER_BAR(header), gtk_label_new(icon));
  gtk_window_set_titlebar(GTK_WINDOW(window), header);
  g_signal_connect(window, "destroy", G_CALLBACK(quit_on_destroy), nullptr);
  if (header_out) *header_out = header;
  return window;
}

void append_log_line(GtkTextView* view, const std::string& line) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(view);
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(buffer, &end);
  std::string text = line + "\n";
  gtk_text_buffer_insert(buffer, &end, text.c_str(), static_cast<int>(text.size()));
  gtk_text_buffer_get_end_iter(buffer, &end);
  // An unnamed mark, deleted after the scroll; otherwise the buffer would gain one for each
  // appended line.
  GtkTextMark* mark = gtk_text_buffer_create_mark(buffer, nullptr, &end, FALSE);
  gtk_text_view_scroll_mark_onscreen(view, mark);
  gtk_text_buffer_delete_mark(buffer, mark);
}

GtkWidget* log_view() {
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
  gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), TRUE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_CHAR);
  return view;
}

}  // namespace wendro::host::system
