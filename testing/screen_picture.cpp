#include "testing/screen_picture.hpp"

#include <chrono>

#include "base/child_process.hpp"

namespace wendro::testing {

bool take_screen_picture(const std::string& display, const std::string& png) {
  base::ChildSpec grim;
  grim.argv = {"grim", png};
  grim.env_overrides = {"WAYLAND_DISPLAY=" + display};
  grim.out = base::Stdio::kNull;
  grim.err = base::Stdio::kNull;
  // A compositor that hangs must fail the test, not stall it.
  auto run = base::run_captured(std::move(grim), {}, std::chrono::seconds(10));
  return run && !run->timed_out && run->status.success();
}

}  // namespace wendro::testing
