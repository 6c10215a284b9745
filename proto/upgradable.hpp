#pragma once

// The Debian package updates that are waiting, as apt lists them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wendro::proto {

struct UpgradablePackage {
  std::string name;     ///< the package name
  std::string version;  ///< the version that would be installed
  std::string from;     ///< the installed version
  bool operator==(const UpgradablePackage&) const = default;
};

/// Runs "apt list --upgradable" (through PATH, LC_ALL=C.UTF-8) and parses its output. Blocks
/// until apt ends; any failure gives the empty list.
std::vector<UpgradablePackage> list_upgradable_packages();

/// One line of apt's listing; none for lines without "[upgradable from:" or too few words.
std::optional<UpgradablePackage> parse_upgradable_line(std::string_view line);

/// Parses a whole listing: lines split at "\n" (a "\r" before it removed), invalid UTF-8
/// replaced by U+FFFD.
std::vector<UpgradablePackage> parse_upgradable_output(std::string_view output);

}  // namespace wendro::proto
