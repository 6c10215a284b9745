#pragma once

// Stand-ins for the status tools the shell's poller runs (nmcli, wpctl, upower, brightnessctl),
// for machines that lack them: each prints what the real tool prints on a laptop with Wi-Fi,
// sound, a battery and a backlight, so that an idle shell polls as it would there.

#include <map>
#include <string>

#include "base/result.hpp"

namespace wendro::bench {

/// Writes the stand-ins into `dir` (which must exist); each notes its run in `dir`/calls.log.
base::Status write_status_tools(const std::string& dir);

/// How many times each stand-in has run so far.
std::map<std::string, int> status_tool_calls(const std::string& dir);

}  // namespace wendro::bench
