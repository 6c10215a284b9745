#include "host/app/app_window.hpp"

#include "base/log.hpp"

namespace wendro::host::app {

std::string start_address(const std::string& entry) {
  std::string_view path = entry;
  while (path.substr(0, 2) == "./") path.remove_prefix(2);
  return "wendro://app/" + std::string(path);
}

namespace {

constexpr int kReloadResponse = 1;

void load_page_again(AppWindow& window) {
  window.page_loaded_again = std::chrono::steady_clock::now();
  window.last_error.reset();
  if (window.info_bar) gtk_widget_hide(window.info_bar);
  if (window.web_view) {
    webkit_web_view_load_uri(window.web_view, start_address(window.manifest.entry).c_str());
  }
}

void on_reload_response(GtkInfoBar*, int response, gpointer data) {
  auto window = static_cast<WeakWindow*>(data)->lock();
  if (!window) return;
  // The bar hides itself on every answer; the button is shown only for a stopped page.
  if (window->reload_button) gtk_widget_hide(window->reload_button);
  if (response != kReloadResponse) return;
  base::log_line(window->manifest.id + ": reloading its page");
  load_page_again(*window);
}

void show_page_stopped(const std::shared_ptr<AppWindow>& shared) {
  AppWindow& window = *shared;
  if (!window.info_bar || !window.info_label) return;
  if (!window.reload_button) {
    window.reload_button =
        gtk_info_bar_add_button(GTK_INFO_BAR(window.info_bar), "Reload", kReloadResponse);
    // A page error shows the whole bar; the button belongs only to a stopped page.
    gtk_widget_set_no_show_all(window.reload_button, TRUE);
    g_signal_connect_data(window.info_bar, "response", G_CALLBACK(on_reload_response),
                          new WeakWindow(shared),
                          [](gpointer data, GClosure*) { delete static_cast<WeakWindow*>(data); },
                          GConnectFlags(0));
  }
  gtk_label_set_text(GTK_LABEL(window.info_label),
                     (window.manifest.name +
                      " stopped twice in a row, so it wasn't started again. Nothing it saved "
                      "is lost.")
                         .c_str());
  // Asking the model to repair the app makes no sense for a page the system ended.
  // GTK 3 cannot hide a response by its id: the Fix it button is found by its label. A page
  // error later shows the whole bar again, with it.
  GtkWidget* actions = gtk_info_bar_get_action_area(GTK_INFO_BAR(window.info_bar));
  GList* buttons = gtk_container_get_children(GTK_CONTAINER(actions));
  for (GList* item = buttons; item; item = item->next) {
    auto* widget = static_cast<GtkWidget*>(item->data);
    if (GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget)) &&
        std::string_view(gtk_button_get_label(GTK_BUTTON(widget))) == "Fix it") {
      gtk_widget_hide(widget);
    }
  }
  g_list_free(buttons);
  gtk_widget_show(window.reload_button);
  gtk_widget_show(window.info_label);
  gtk_widget_show(window.info_bar);
}

}  // namespace

void page_process_ended(const std::shared_ptr<AppWindow>& shared, const std::string& why) {
  AppWindow& window = *shared;
  const std::string& id = window.manifest.id;
  if (window.is_test()) {
    base::log_line(id + ": its page " + why);
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (window.page_loaded_again && now - *window.page_loaded_again < kPageEndAgainWithin) {
    base::log_line(id + ": its page " + why + " again within " +
                   std::to_string(kPageEndAgainWithin.count()) +
                   " s; not loading it again");
    show_page_stopped(shared);
    return;
  }
  base::log_line(id + ": its page " + why + "; loading it again");
  load_page_again(window);
}

void close_app_window(AppWindow& window) {
  // As the title bar's close button would: delete-event leaves the main loop, so the process
  // ends instead of lingering without a window.
  if (window.window) gtk_window_close(GTK_WINDOW(window.window));
}

}  // namespace wendro::host::app
