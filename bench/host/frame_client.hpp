#pragma once

// A small xdg-shell window of the benchmark's own, for round trips the compositor answers.

#include <optional>
#include <string>
#include <vector>

namespace bench::host {

struct RoundTrips {
  std::vector<double> frame_ms;  ///< commit with a frame callback, until its "done"
  std::vector<double> sync_ms;   ///< wl_display.sync, until its "done"
};

/// Connects to the display `display` (a socket name in XDG_RUNTIME_DIR, or a path), maps a
/// window and times `count` of each round trip; none, with the reason in `error`, when it
/// could not.
std::optional<RoundTrips> time_round_trips(const std::string& display, int count,
                                           std::string& error);

}  // namespace bench::host
