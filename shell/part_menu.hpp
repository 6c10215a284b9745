#pragma once

// The panel's native buttons: power, and the sparkle menu through which the user has the model
// change a shell part, looks at its history, resets it, signs in, or restarts in safe mode.

#include <string>
#include <vector>

#include "shell/shell_state.hpp"

namespace wendro::shell {

/// One entry of the sparkle menu as it is built; `action` names what it does ("improve",
/// "redesign", "change", "history", "reset", "sign-in", "safe-restart", "safe-show"), empty
/// for a separator or a part's submenu item.
struct MenuEntry {
  std::string label;
  std::string action;
  bool sensitive = true;
  std::string tooltip;
  std::vector<MenuEntry> submenu;
  bool separator = false;
};

/// The sparkle menu for the model's readiness and the mode.
std::vector<MenuEntry> sparkle_menu_entries(bool model_ready, bool safe_mode);

inline constexpr const char* kSparkleReady = "Change the shell: panel, launcher, desktop";
inline constexpr const char* kSparkleNotReady =
    "Sign in to Claude to change the shell: panel, launcher, desktop (Settings → Creating apps)";

GtkWidget* build_power_button(const StatePtr& state);
GtkWidget* build_sparkle_button(const StatePtr& state);
/// Sets the button's class and tooltip and gives it a freshly built menu.
void build_sparkle_menu(const StatePtr& state, GtkWidget* button);

/// The "apps.mutate" params of a change of a part shown at `width` by `height`.
nlohmann::json part_change_params(const PartDescriptor& part, const std::string& kind,
                                  const std::string& text, int width, int height);

}  // namespace wendro::shell
