#pragma once

#include <string>
#include <vector>

namespace wendro::wayland_filter {

inline constexpr const char* kUsage =
    "usage: wendro-wayland-filter --listen SOCKET --upstream SOCKET [--parent-fd FD]";

/// The program: listens, says "ready" on standard output, serves. Returns the exit status.
int filter_main(const std::vector<std::string>& args);

}  // namespace wendro::wayland_filter
