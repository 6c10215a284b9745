// A real app window, started by the real daemon under headless sway, and a raw Wayland client
// on the display socket of that window's own sandbox, as code that took over the page has it.
#include <signal.h>

#include <gtest/gtest.h>

#include <set>

#include "wayland-filter/allowed_globals.hpp"
#include "wayland-filter/testsupport/sandboxed_session.hpp"

namespace wendro::wayland_filter::testing {
namespace {

using SandboxedWindow = SandboxedSession;

TEST_F(SandboxedWindow, ARawClientInsideSeesOnlyTheAllowlistAndIsCutOffForAHiddenBind) {
  ASSERT_NO_FATAL_FAILURE(start());
  nlohmann::json launched = ctl_json({"launch", "files"});
  ASSERT_TRUE(launched.contains("pid")) << launched.dump() << log();
  ASSERT_FALSE(wait_for_view("wendro.files").is_null()) << "the window never opened\n" << log();
  pid_t bwrap = launched["pid"].get<pid_t>();
  std::string root = sandbox_root(bwrap);
  ASSERT_FALSE(root.empty()) << "no sandbox under " << bwrap;

  auto outside = globals(probe_outside({"list"}));
  auto inside = globals(probe_inside(root, {"list"}));
  ASSERT_GT(outside.size(), inside.size());
  std::set<std::string> hidden;
  for (const auto& [interface, name] : outside) {
    EXPECT_EQ(inside.count(interface) == 1, global_allowed(interface)) << interface;
    if (!global_allowed(interface)) hidden.insert(interface);
  }
  for (const char* privileged :
       {"zwp_virtual_keyboard_manager_v1", "zwlr_virtual_pointer_manager_v1",
        "zwlr_screencopy_manager_v1", "zwlr_data_control_manager_v1", "zwlr_layer_shell_v1",
        "zwlr_foreign_toplevel_manager_v1", "zwlr_output_power_manager_v1",
        "zwp_input_method_manager_v2", "zwp_keyboard_shortcuts_inhibit_manager_v1",
        "org_kde_kwin_idle"}) {
    EXPECT_EQ(hidden.count(privileged), 1u) << privileged;
  }

  // Privileged globals by their real names: refused, and the client cut off.
  for (const char* interface : {"zwp_virtual_keyboard_manager_v1", "zwlr_screencopy_manager_v1",
                                "zwlr_layer_shell_v1"}) {
    SCOPED_TRACE(interface);
    std::string said = probe_inside(root, {"bind", outside[interface], interface});
    EXPECT_EQ(said, "error invalid global " + std::string(interface) + " (" + outside[interface] +
                        ")\nend\n");
  }
  // An allowed one works as before.
  EXPECT_EQ(probe_inside(root, {"bind", inside["wl_seat"], "wl_seat"}), "alive\n");

  // The window itself lives on with the filtered display.
  EXPECT_EQ(::kill(bwrap, 0), 0);
  EXPECT_FALSE(view("wendro.files").is_null());
  EXPECT_NE(log().find("wendro-wayland-filter: client "), std::string::npos) << log();
}

}  // namespace
}  // namespace wendro::wayland_filter::testing
