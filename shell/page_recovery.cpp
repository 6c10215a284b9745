#include "shell/page_recovery.hpp"

#include "base/log.hpp"
#include "shell/safe_actions.hpp"
#include "shell/surface_view.hpp"

namespace wendro::shell {

void recover_page(const StatePtr& state, Surface& surface, std::string_view why) {
  base::log_line(surface.name + ": its web process " + std::string(why));
  const Clock::time_point now = state->hooks.now();
  std::erase_if(surface.page_ends,
                [&](Clock::time_point at) { return now - at >= kPageEndWindow; });
  surface.page_ends.push_back(now);
  if (surface.page_ends.size() >= kPageEndLimit) {
    if (surface.descriptor) {
      part_broken(*state, *surface.descriptor, "its page crashed");
      return;
    }
    base::log_line(surface.name + ": its page ended " + std::to_string(kPageEndLimit) +
                   " times within " + std::to_string(kPageEndWindow.count()) +
                   " s; not loading it again");
    return;
  }
  // What the user had open there is gone with the page: close it, so that it opens afresh
  // rather than as an empty window. The prompt stays: its page asks for the request again.
  if (&surface == state->launcher.get()) set_launcher_open(state, false);
  if (&surface == state->system.get() && surface.shown) close_system_panel(*state);
  base::log_line(surface.name + ": loading its page again");
  begin_page_load(state, surface);
}

}  // namespace wendro::shell
