#pragma once

#include <string_view>

namespace wendro::wayland_filter {

/// Whether a sandboxed window may see and bind a global of this interface: what an ordinary
/// toolkit window uses to draw, take input, move data the user moves and follow its outputs.
/// Everything that reaches other clients' surfaces, input as if from the user, the screen's
/// pixels, the clipboard behind the user's back, layers above every window or the outputs
/// themselves stays hidden.
bool global_allowed(std::string_view interface);

}  // namespace wendro::wayland_filter
