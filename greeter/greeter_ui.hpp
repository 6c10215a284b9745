#pragma once

#include <gtk/gtk.h>

#include <cstddef>
#include <string>
#include <vector>

#include "avatars/picture.hpp"
#include "greeter/greeter_paths.hpp"
#include "greeter/power_confirm.hpp"
#include "greeter/sessions.hpp"

namespace wendro::greeter {

/// The large avatar's picture (cut square and scaled to 88 px) and display name.
struct AvatarState {
  avatars::PixbufPtr picture;
  std::string display_name;
};

/// The one UI state record, used only on the GTK main thread. Signal handlers and timers hold
/// it weakly and do nothing once it is gone. Widgets belong to the window, except an unpacked
/// session choice, which this record holds a reference to.
struct GreeterUi {
  GreeterUi() = default;
  GreeterUi(const GreeterUi&) = delete;
  GreeterUi& operator=(const GreeterUi&) = delete;
  ~GreeterUi();

  GreeterPaths paths;
  GtkWidget* window = nullptr;
  GtkWidget* clock = nullptr;
  GtkWidget* date = nullptr;
  GtkWidget* user_row = nullptr;  ///< none with fewer than 2 users
  GtkWidget* large_avatar = nullptr;
  GtkEntry* user_entry = nullptr;
  GtkEntry* password_entry = nullptr;
  GtkComboBoxText* session_choice = nullptr;
  bool session_choice_shown = false;
  GtkLabel* message = nullptr;
  GtkWidget* login_button = nullptr;
  GtkSpinner* spinner = nullptr;
  /// The power row's buttons by index into `kPowerButtons`; Suspend is none when not offered.
  std::vector<GtkButton*> power_buttons;
  /// The user buttons of the row, in order, and the login name each picks.
  std::vector<GtkButton*> user_buttons;
  std::vector<std::string> user_button_names;
  std::size_t user_count = 0;

  std::vector<SessionEntry> sessions;  ///< in the order of the session choice
  PowerConfirm confirm;
  AvatarState avatar;
  /// A log-in attempt runs (the form is insensitive); `done` once greetd started the session.
  bool logging_in = false;
  bool done = false;
};

}  // namespace wendro::greeter
