#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace wendro::greeter {

/// One power button: its label, the systemctl verb it runs and, for the verbs that end the
/// session for everyone, the text a first click turns it into.
struct PowerButton {
  std::string_view label;
  std::string_view verb;
  std::optional<std::string_view> confirmation;
};

/// The power row, left to right. Suspend is shown only where suspending is offered.
inline constexpr std::array<PowerButton, 3> kPowerButtons = {{
    {"\U0001F319 Suspend", "suspend", std::nullopt},
    {"\U0001F504 Restart", "reboot", "Restart now?"},
    {"\u23FB Shut down", "poweroff", "Shut down now?"},
}};

/// How long an armed button waits for its second click.
inline constexpr unsigned kConfirmSeconds = 5;

/// The armed button: its verb, its index in the row, and its own label from before arming.
struct PendingConfirm {
  std::string verb;
  std::size_t button = 0;
  std::string own_label;
};

/// The two-click confirmation of the power row, without any widget: the window applies the
/// effects to its buttons and starts the timers, so the rules can be driven directly.
class PowerConfirm {
 public:
  /// A button that goes back to its own label and loses the class "confirm".
  struct Restore {
    std::size_t button;
    std::string label;
    bool operator==(const Restore&) const = default;
  };
  /// What one click asks of the window, applied in this order: restore, arm (show the
  /// confirmation, add "confirm", start a timer for `armed_verb`), run.
  struct Effects {
    std::optional<Restore> restore;
    std::optional<std::size_t> arm;
    std::optional<std::string> run;
  };

  /// A click on `button` of `kPowerButtons`, whose label currently reads `current_label`.
  Effects click(std::size_t button, std::string current_label);
  /// A 5-second timer of `verb` ran out. The timer knows only the verb, so an older timer of
  /// the same verb also ends a newer confirmation of it.
  std::optional<Restore> timer_ended(std::string_view verb);

  const std::optional<PendingConfirm>& pending() const { return pending_; }

 private:
  std::optional<PendingConfirm> pending_;
};

}  // namespace wendro::greeter
