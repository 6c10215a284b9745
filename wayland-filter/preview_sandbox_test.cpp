// A real preview: a change job on the fake backend passes its smoke test and opens the new
// version in `wendro-host --preview` under headless sway. Its sandbox has the filtered display
// too, never the session's own.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "wayland-filter/allowed_globals.hpp"
#include "wayland-filter/testsupport/sandboxed_session.hpp"

namespace wendro::wayland_filter::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using PreviewSandbox = SandboxedSession;

TEST_F(PreviewSandbox, APreviewGetsTheFilteredDisplay) {
  if (::system("command -v cage >/dev/null") != 0) GTEST_SKIP() << "cage missing";
  ASSERT_NO_FATAL_FAILURE(
      start({"WENDRO_PROMPTS_DIR=" + wendro::testing::source_dir() + "/prompts",
             "WENDRO_FAKE_DELAY_MS=0"}));
  auto job_state = [&](std::uint64_t id, const std::vector<std::string>& states) {
    auto deadline = Clock::now() + 120s;
    while (Clock::now() < deadline) {
      for (const auto& job : ctl_json({"jobs"})) {
        if (!job.is_object() || job.value("id", 0u) != id) continue;
        std::string state = job.value("state", "");
        for (const auto& s : states) {
          if (state == s) return state;
        }
      }
      std::this_thread::sleep_for(100ms);
    }
    return std::string("never");
  };
  nlohmann::json made = ctl_json({"run", "pad"});
  ASSERT_EQ(made.value("job", 0u), 1u) << made.dump() << log();
  ASSERT_EQ(job_state(1, {"done", "failed"}), "done") << log();
  nlohmann::json changed = ctl_json({"mutate", "pad", "improve", ""});
  std::uint64_t job = changed.value("job", 0u);
  ASSERT_GT(job, 1u) << changed.dump() << log();
  ASSERT_EQ(job_state(job, {"preview", "failed", "rejected"}), "preview") << log();

  // The preview's sandbox: a window of the daemon's with "--preview" on its command line.
  pid_t bwrap = 0;
  auto deadline = Clock::now() + 30s;
  while ((bwrap = window_sandbox("--preview")) == 0) {
    ASSERT_LT(Clock::now(), deadline) << "no preview window\n" << log();
    std::this_thread::sleep_for(100ms);
  }
  std::string root = sandbox_root(bwrap);
  ASSERT_FALSE(root.empty()) << "no sandbox under " << bwrap;

  auto outside = globals(probe_outside({"list"}));
  auto inside = globals(probe_inside(root, {"list"}));
  ASSERT_FALSE(inside.empty()) << "no display in the preview's sandbox";
  EXPECT_GT(outside.size(), inside.size());
  for (const auto& [interface, name] : outside) {
    EXPECT_EQ(inside.count(interface) == 1, global_allowed(interface)) << interface;
  }
  EXPECT_EQ(probe_inside(root, {"bind", outside["zwp_virtual_keyboard_manager_v1"],
                                "zwp_virtual_keyboard_manager_v1"}),
            "error invalid global zwp_virtual_keyboard_manager_v1 (" +
                outside["zwp_virtual_keyboard_manager_v1"] + ")\nend\n");

  // The preview is shown through the same filter beside the app's own window (which the
  // daemon opened once it had made the app), and still waits for the user.
  deadline = Clock::now() + 90s;
  while (views("wendro.pad").size() < 2) {
    ASSERT_LT(Clock::now(), deadline) << "the preview was never shown\n" << log();
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(job_state(job, {"preview"}), "preview");
  EXPECT_TRUE(ctl({"cancel", std::to_string(job)}));
}

}  // namespace
}  // namespace wendro::wayland_filter::testing
