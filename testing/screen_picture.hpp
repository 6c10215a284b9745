#pragma once

// For tests: a picture of what a compositor shows, taken as a user would, with grim.

#include <string>

namespace wendro::testing {

/// Takes a picture of every output of the Wayland display `display` (a socket name, as in
/// WAYLAND_DISPLAY) into the PNG file `png`; whether grim made it within ten seconds.
bool take_screen_picture(const std::string& display, const std::string& png);

}  // namespace wendro::testing
