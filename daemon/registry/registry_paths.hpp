#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wendro::daemon::registry {

/// join(a, b): b alone when it is absolute, else a, one "/" when needed, then b.
std::string join_path(std::string_view a, std::string_view b);

/// Whether two paths are equal component by component (a/b equals a//b/); nothing is resolved.
bool same_path(std::string_view a, std::string_view b);

/// A path as text, bytes that are not UTF-8 replaced.
std::string utf8_text(std::string_view path);

/// The folder in which the Wayland socket and the runtime files lie.
std::string runtime_base_dir();

/// The daemon's socket path.
std::string daemon_socket_path();

/// The SDK folder served to windows, made canonical when it resolves.
std::string sdk_dir();

/// /usr/bin/cage, else /usr/local/bin/cage, when a regular file.
std::optional<std::string> find_cage();

/// False when `WENDRO_SANDBOX` is exactly "0", "false" or "off".
bool sandbox_enabled();

/// Where a sandboxed host finds its Wayland socket: join(base runtime dir, "wayland-0").
std::string sandbox_wayland_path();

/// The session's own Wayland socket, which sandboxed windows reach only through the filter:
/// join(base runtime dir, the display name). An unset, empty or non-UTF-8 `WAYLAND_DISPLAY` counts as "wayland-0", so an
/// empty name never makes the whole runtime folder the "socket".
std::string session_wayland_socket();

}  // namespace wendro::daemon::registry
