// The sparkle menu's safe-mode items as the panel builds them: activating the restart item
// leaves the marker for the next start and ends the shell with 75, which the session loop
// answers by starting it again (in safe mode, since the marker is there).

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "base/child_process.hpp"
#include "base/file_io.hpp"
#include "base/log.hpp"
#include "shell/part_menu.hpp"
#include "shell/shell_sway_session.hpp"
#include "shell/shell_state.hpp"
#include "testing/test_env.hpp"

namespace wendro::shell {
namespace {

using namespace std::chrono_literals;

std::string self_program() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

// Run only inside the child that SparkleMenuUnderSway starts: a menu item ends the process, so
// it cannot run inside the test process itself. WENDRO_TEST_ITEM names the item to activate;
// WENDRO_TEST_SAFE set builds the menu of a shell in safe mode.
TEST(SparkleMenuChild, DISABLED_ActivateItem) {
  const char* wanted = std::getenv("WENDRO_TEST_ITEM");
  ASSERT_NE(wanted, nullptr);
  base::set_program_name("wendro-shell");
  int argc = 0;
  char** argv = nullptr;
  ASSERT_TRUE(gtk_init_check(&argc, &argv));
  auto state = std::make_shared<ShellState>();
  if (std::getenv("WENDRO_TEST_SAFE")) state->safe_reason = "Safe mode was requested.";
  GtkWidget* button = build_sparkle_button(state);
  GtkMenu* menu = gtk_menu_button_get_popup(GTK_MENU_BUTTON(button));
  ASSERT_NE(menu, nullptr);
  GtkMenuItem* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* node = children; node; node = node->next) {
    if (!GTK_IS_MENU_ITEM(node->data)) continue;
    const gchar* label = gtk_menu_item_get_label(GTK_MENU_ITEM(node->data));
    if (label && std::string(label) == wanted) found = GTK_MENU_ITEM(node->data);
  }
  g_list_free(children);
  if (!found) {
    std::fprintf(stderr, "child: no item %s\n", wanted);
    return;
  }
  gtk_menu_item_activate(found);
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  std::fprintf(stderr, "child: still running\n");
}

class SparkleMenuUnderSway : public test::ShellSwaySession {};

TEST_F(SparkleMenuUnderSway, SafeModeItems) {
  struct Case {
    const char* name;
    bool safe;
    const char* item;
    int status;
    const char* log;       ///< a line the child must write
    const char* marker;    ///< the safe-mode marker afterwards, or null for none
  };
  const Case cases[] = {
      {"restart into safe mode", false, "🛟 Restart in safe mode", 75,
       "wendro-shell: restarting into safe mode\n", "You asked for safe mode."},
      {"safe mode offers no restart", true, "🛟 Restart in safe mode", 0,
       "child: no item 🛟 Restart in safe mode\n", nullptr},
      {"safe mode's own item keeps the shell running", true, "🛟 Safe mode…", 0,
       "child: still running\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wendro::testing::TempDir runtime;
    base::ChildSpec spec;
    spec.argv = {self_program(), "--gtest_filter=SparkleMenuChild.DISABLED_ActivateItem",
                 "--gtest_also_run_disabled_tests"};
    // The markers go to a runtime folder of the child's own, so the compositor's socket is
    // named by its whole path.
    spec.env_overrides = {"WAYLAND_DISPLAY=" + runtime_ + "/" + display_, "GDK_BACKEND=wayland",
                          "XDG_RUNTIME_DIR=" + runtime.path(),
                          "WENDRO_SOCKET=" + (dir_ / "none.sock"),
                          std::string("WENDRO_TEST_ITEM=") + c.item};
    if (c.safe) spec.env_overrides.push_back("WENDRO_TEST_SAFE=1");
    spec.out = base::Stdio::kNull;
    spec.err = base::Stdio::kPipe;
    auto run = base::run_captured(spec, {}, 30s);
    ASSERT_TRUE(run) << run.error().to_string();
    EXPECT_EQ(run->status.code, c.status) << run->err;
    EXPECT_NE(run->err.find(c.log), std::string::npos) << run->err;
    auto marker = base::read_file(runtime / "wendro/safe-mode");
    if (c.marker) {
      ASSERT_TRUE(marker) << run->err;
      EXPECT_EQ(*marker, c.marker);
    } else {
      EXPECT_FALSE(marker) << *marker;
    }
  }
}

}  // namespace
}  // namespace wendro::shell
