#include "greeter/power_confirm.hpp"

#include <gtest/gtest.h>

#include <variant>
#include <vector>

namespace wendro::greeter {
namespace {

constexpr std::size_t kSuspend = 0, kRestart = 1, kShutDown = 2;

/// The labels the row shows and which buttons carry "confirm", updated from the effects the
/// way the window applies them.
struct Row {
  std::vector<std::string> labels;
  std::vector<bool> confirm;
  std::vector<std::string> ran;
  std::vector<std::string> timers;  // verbs of the timers started

  Row() {
    for (const auto& button : kPowerButtons) {
      labels.emplace_back(button.label);
      confirm.push_back(false);
    }
  }
  void restore(const std::optional<PowerConfirm::Restore>& restore) {
    if (!restore) return;
    labels[restore->button] = restore->label;
    confirm[restore->button] = false;
  }
  void apply(const PowerConfirm::Effects& effects) {
    restore(effects.restore);
    if (effects.arm) {
      labels[*effects.arm] = std::string(*kPowerButtons[*effects.arm].confirmation);
      confirm[*effects.arm] = true;
      timers.emplace_back(kPowerButtons[*effects.arm].verb);
    }
    if (effects.run) ran.push_back(*effects.run);
  }
};

struct Click {
  std::size_t button;
};
struct Timer {
  const char* verb;
};
using Step = std::variant<Click, Timer>;

TEST(PowerConfirmTest, Sequences) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> labels;
    std::vector<bool> confirm;
    std::vector<std::string> ran;
    std::optional<std::string> pending;
  };
  const Case cases[] = {
      {"first click arms",
       {Click{kRestart}},
       {"\U0001F319 Suspend", "Restart now?", "\u23FB Shut down"},
       {false, true, false},
       {},
       "reboot"},
      {"second click runs and gives the label back",
       {Click{kShutDown}, Click{kShutDown}},
       {"\U0001F319 Suspend", "\U0001F504 Restart", "\u23FB Shut down"},
       {false, false, false},
       {"poweroff"},
       std::nullopt},
      {"arming the other button disarms the first",
       {Click{kRestart}, Click{kShutDown}},
       {"\U0001F319 Suspend", "\U0001F504 Restart", "Shut down now?"},
       {false, false, true},
       {},
       "poweroff"},
      {"the first button's timer leaves the other armed",
       {Click{kRestart}, Click{kShutDown}, Timer{"reboot"}},
       {"\U0001F319 Suspend", "\U0001F504 Restart", "Shut down now?"},
       {false, false, true},
       {},
       "poweroff"},
      {"its own timer disarms it",
       {Click{kRestart}, Click{kShutDown}, Timer{"reboot"}, Timer{"poweroff"}},
       {"\U0001F319 Suspend", "\U0001F504 Restart", "\u23FB Shut down"},
       {false, false, false},
       {},
       std::nullopt},
      {"a click after the timer arms again",
       {Click{kShutDown}, Timer{"poweroff"}, Click{kShutDown}},
       {"\U0001F319 Suspend", "\U0001F504 Restart", "Shut down now?"},
       {false, false, true},
       {},
       "poweroff"},
      {"an old timer of the same verb ends a newer confirmation",
       {Click{kRestart}, Click{kShutDown}, Click{kRestart}, Timer{"reboot"}},
       {"\U0001F319 Suspend", "\U0001F504 Restart", "\u23FB Shut down"},
       {false, false, false},
       {},
       std::nullopt},
      {"suspend runs at once and leaves the armed button armed",
       {Click{kRestart}, Click{kSuspend}},
       {"\U0001F319 Suspend", "Restart now?", "\u23FB Shut down"},
       {false, true, false},
       {"suspend"},
       "reboot"},
      {"a timer with nothing pending changes nothing",
       {Timer{"reboot"}, Click{kSuspend}, Click{kSuspend}},
       {"\U0001F319 Suspend", "\U0001F504 Restart", "\u23FB Shut down"},
       {false, false, false},
       {"suspend", "suspend"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PowerConfirm confirm;
    Row row;
    for (const auto& step : c.steps) {
      if (const auto* click = std::get_if<Click>(&step)) {
        row.apply(confirm.click(click->button, row.labels[click->button]));
      } else {
        row.restore(confirm.timer_ended(std::get<Timer>(step).verb));
      }
    }
    EXPECT_EQ(row.labels, c.labels);
    EXPECT_EQ(row.confirm, c.confirm);
    EXPECT_EQ(row.ran, c.ran);
    ASSERT_EQ(confirm.pending().has_value(), c.pending.has_value());
    if (c.pending) {
      EXPECT_EQ(confirm.pending()->verb, *c.pending);
    }
  }
}

}  // namespace
}  // namespace wendro::greeter
