#include "greeter/power_confirm.hpp"

#include <utility>

namespace wendro::greeter {

PowerConfirm::Effects PowerConfirm::click(std::size_t button, std::string current_label) {
  Effects effects;
  const PowerButton& power = kPowerButtons.at(button);
  if (!power.confirmation) {
    // Suspend runs at once and leaves another armed button armed.
    effects.run = std::string(power.verb);
    return effects;
  }
  if (pending_ && pending_->verb == power.verb) {
    // The second click: the button shows its own label again, so a failure message below it
    // does not sit next to a question that no longer stands.
    effects.restore = Restore{pending_->button, std::move(pending_->own_label)};
    effects.run = std::string(power.verb);
    pending_.reset();
    return effects;
  }
  if (pending_) effects.restore = Restore{pending_->button, std::move(pending_->own_label)};
  pending_ = PendingConfirm{std::string(power.verb), button, std::move(current_label)};
  effects.arm = button;
  return effects;
}

std::optional<PowerConfirm::Restore> PowerConfirm::timer_ended(std::string_view verb) {
  if (!pending_ || pending_->verb != verb) return std::nullopt;
  Restore restore{pending_->button, std::move(pending_->own_label)};
  pending_.reset();
  return restore;
}

}  // namespace wendro::greeter
