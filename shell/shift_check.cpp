/*
 * Shows a throwaway layer-shell window that demands the keyboard, runs the GTK main loop by hand
 * until focus arrives or time runs out, and then reads the keymap's modifier state. GTK must
 * already be initialised, and other pending GTK callbacks can run inside the call. Without focus
 * or a display the answer is false.
 */
#include "shell/shift_check.hpp"

#include <gtk-layer-shell.h>
#include <gtk/gtk.h>

#include <chrono>
#include <thread>

#include "base/log.hpp"

namespace wendro::shell {
namespace {

// Handles what is queued without blocking, so the caller's deadline still gets checked.
void pump_events() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

}  // namespace

bool check_shift_held() {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_decorated(window, FALSE);
  gtk_layer_init_for_window(window);
  gtk_layer_set_namespace(window, "wendro-safe-check");
  gtk_layer_set_layer(window, GTK_LAYER_SHELL_LAYER_OVERLAY);
  gtk_layer_set_keyboard_mode(window, GTK_LAYER_SHELL_KEYBOARD_MODE_EXCLUSIVE);
  gtk_widget_set_size_request(widget, 1, 1);
  bool focused = false;
  g_signal_connect(widget, "focus-in-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer flag) -> gboolean {
                     *static_cast<bool*>(flag) = true;
                     return FALSE;
                   }),
                   &focused);
  gtk_widget_show_all(widget);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
  while (!focused && std::chrono::steady_clock::now() < deadline) {
    pump_events();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The keyboard's modifier state may arrive just after the focus.
  for (int i = 0; i < 5; ++i) {
    pump_events();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  bool held = false;
  if (!focused) {
    base::log_line("safe-mode check: no keyboard focus; assuming Shift isn't held");
  } else {
    GdkDisplay* display = gdk_display_get_default();
    GdkKeymap* keymap = display ? gdk_keymap_get_for_display(display) : nullptr;
    const guint state = keymap ? gdk_keymap_get_modifier_state(keymap) : 0;
    held = (state & GDK_SHIFT_MASK) != 0;
  }
  // The focus handler writes to a local variable, so the window has to go before this function
  // returns.
  gtk_widget_destroy(widget);
  pump_events();
  return held;
}

}  // namespace wendro::shell
