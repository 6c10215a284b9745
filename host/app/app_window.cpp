#include "host/app/app_window.hpp"

namespace wendro::host::app {

std::string start_address(const std::string& entry) {
  std::string_view path = entry;
  while (path.substr(0, 2) == "./") path.remove_prefix(2);
  return "wendro://app/" + std::string(path);
}

void close_app_window(AppWindow& window) {
  // As the title bar's close button would: delete-event leaves the main loop, so the process
  // ends instead of lingering without a window.
  if (window.window) gtk_window_close(GTK_WINDOW(window.window));
}

}  // namespace wendro::host::app
