/*
 * Checks the sparkle menu as plain data, and the request built for a change of a part, without
 * making a widget. Menus are flattened to lists of labels, so the tests pin the wording and the
 * order of the entries together.
 */
#include "shell/part_menu.hpp"

#include <gtest/gtest.h>

namespace wendro::shell {
namespace {

// A separator becomes "--", so a missing or misplaced one fails the comparison just as a wrong
// label does.
std::vector<std::string> labels(const std::vector<MenuEntry>& entries) {
  std::vector<std::string> out;
  for (const MenuEntry& e : entries) out.push_back(e.separator ? "--" : e.label);
  return out;
}

TEST(PartMenuTest, FormsByReadinessAndMode) {
  // In safe mode the model's readiness makes no difference.
  EXPECT_EQ(labels(sparkle_menu_entries(true, true)), std::vector<std::string>{"🛟 Safe mode…"});
  EXPECT_EQ(labels(sparkle_menu_entries(false, true)), std::vector<std::string>{"🛟 Safe mode…"});
  EXPECT_EQ(labels(sparkle_menu_entries(true, false)),
            (std::vector<std::string>{"Panel", "Launcher", "Desktop", "--",
                                      "🛟 Restart in safe mode"}));
  auto not_ready = sparkle_menu_entries(false, false);
  EXPECT_EQ(labels(not_ready),
            (std::vector<std::string>{"Sign in to Claude…", "--", "Panel", "Launcher", "Desktop",
                                      "--", "🛟 Restart in safe mode"}));
  EXPECT_EQ(not_ready[0].tooltip, kSparkleNotReady);
  // Index 3 is the launcher here, because the sign-in entry and its separator come before Panel.
  const MenuEntry& launcher = not_ready[3];
  EXPECT_EQ(labels(launcher.submenu),
            (std::vector<std::string>{"✨ Improve", "🎨 Redesign", "✏️ Change…", "--",
                                      "🕘 History…", "↺ Reset to stock…"}));
  // The separator keeps the default `sensitive = true`, so it is the fourth value, after the three
  // disabled model actions.
  std::vector<bool> sensitive;
  for (const MenuEntry& e : launcher.submenu) sensitive.push_back(e.sensitive);
  EXPECT_EQ(sensitive, (std::vector<bool>{false, false, false, true, true, true}));
}

TEST(PartMenuTest, ChangeParamsNameThePartAndItsSize) {
  EXPECT_EQ(part_change_params(kParts[1], "improve", "", 420, 360),
            (nlohmann::json{{"id", "shell-launcher"}, {"kind", "improve"}, {"text", ""},
                            {"window", {420, 360}}}));
}

}  // namespace
}  // namespace wendro::shell
