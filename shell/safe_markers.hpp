#pragma once

// The two marker files through which the shell and its session wrapper agree on safe mode:
// `safe-mode` (the reason; the next start runs in safe mode) and `shell-failure` (the last
// broken part), both in the runtime folder.

#include <optional>
#include <string>
#include <string_view>

namespace wendro::shell {

inline constexpr std::string_view kSafeModeMarker = "safe-mode";
inline constexpr std::string_view kFailureMarker = "shell-failure";

/// Writes the reason as the whole `safe-mode` file; a failure is logged, never returned.
void write_safe_mode(std::string_view reason);
/// Writes the `shell-failure` file; a failure is silent.
void write_failure_marker(std::string_view message);
/// Removes both markers; missing files are fine.
void clear_safe_mode();
/// The safe-mode reason ("Safe mode was requested." for an empty marker), with " Last problem:
/// {failure}" when a failure is recorded; none without a readable `safe-mode` marker.
std::optional<std::string> read_safe_mode();

}  // namespace wendro::shell
