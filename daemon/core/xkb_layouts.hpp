#pragma once

// The keyboard layouts the system knows: the list that comes with its XKB rules. The settings
// check a new layout against it, so that a layout the compositor cannot build is refused when
// it is chosen rather than failing quietly in the session.

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace wendro::daemon::core {

/// Where Debian's xkb-data puts the rules.
inline constexpr std::string_view kXkbRulesDir = "/usr/share/X11/xkb/rules";

/// Every layout and every layout with one of its variants that evdev.xml and evdev.extras.xml
/// in `rules_dir` name, written as the settings write them: "us", "fr(azerty)". None when
/// neither file can be read: no list is installed.
std::optional<std::set<std::string>> read_xkb_layouts(const std::string& rules_dir);

/// True when `layout` is in the list of `rules_dir`, or when there is no list to ask.
bool xkb_layout_known(const std::string& rules_dir, std::string_view layout);

}  // namespace wendro::daemon::core
