#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string_view>

#include "base/result.hpp"
#include "greeter/greeter_paths.hpp"
#include "greeter/greeter_ui.hpp"

namespace wendro::greeter {

/// The monitor heights below which parts of the window are hidden.
inline constexpr int kClockMinHeight = 640;
inline constexpr int kCardPartsMinHeight = 600;

/// Loads the style sheet and adds it to the default screen (skipped without one).
base::Status install_greeter_css();

/// Builds the window and its handlers, preselects a user and shows it full-screen; GTK must be
/// initialised. Reads the sessions, the users, the last user and whether to offer Suspend.
std::shared_ptr<GreeterUi> build_greeter_ui(const GreeterPaths& paths);

/// The program: initialises GTK, installs the style sheet, builds the window and runs the main
/// loop until a log-in started a session.
base::Status build_greeter_window(const GreeterPaths& paths);

/// The height of the monitor that shows the widget's window (monitor 0 when it has none),
/// 1080 when the display knows no monitor.
int monitor_height(GtkWidget* widget);

/// Clock and date are visible exactly when `height` is at least 640.
void fit_clock_to_monitor(GreeterUi& ui, int height);
/// Below 600 the user row and the large avatar are hidden; otherwise the row shows with at
/// least 2 users and the avatar when the user entry holds a name.
void fit_card_to_monitor(GreeterUi& ui, int height);

/// Sets the clock and the date from the local time; leaves them as they are without one.
void tick_clock(GreeterUi& ui);

/// The user entry changed: the large avatar follows the trimmed name.
void on_user_changed(GreeterUi& ui, int height);

/// A user button was clicked: that user's name, an empty password field, focus on it.
void on_user_picked(GreeterUi& ui, std::size_t button);

/// A power button was clicked (its index in `kPowerButtons`).
void confirm_power_action(const std::shared_ptr<GreeterUi>& ui, std::size_t button);

/// The 5-second timer of `verb` ran out.
void reset_confirmation(GreeterUi& ui, std::string_view verb);

}  // namespace wendro::greeter
