#pragma once

#include <string>

#include "base/result.hpp"
#include "daemon/core/state.hpp"

namespace wendro::daemon::registry {

/// The Wayland socket that sandboxed windows get in place of the session's own: served by
/// `wendro-wayland-filter`, which shows them only the globals an ordinary window needs.
/// join(the daemon's runtime folder, "apps-" and the session display's file name).
std::string app_wayland_socket();

/// The filter program: `WENDRO_WAYLAND_FILTER_BIN`, else `wendro-wayland-filter` beside the
/// daemon's own programs, else that name on `PATH`.
std::string wayland_filter_program(const core::State& state);

/// Makes sure a filter started by this daemon serves `app_wayland_socket()` for the session's
/// display, starting one when none does (or the last one has ended), and returns the socket.
/// A filter outlives the daemon only for the windows already connected to it.
base::Result<std::string> ensure_wayland_filter(const core::State& state);

}  // namespace wendro::daemon::registry
