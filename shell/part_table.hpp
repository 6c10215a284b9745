#pragma once

// The three shell parts (panel, launcher, desktop): ordinary app packages the user may change,
// found on the app search path.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "proto/manifest.hpp"

namespace wendro::shell {

/// One row of the fixed part table.
struct PartDescriptor {
  std::string_view surface;  ///< "panel"
  std::string_view package;  ///< "shell-panel"
  std::string_view display;  ///< "Panel"
};

inline constexpr std::array<PartDescriptor, 3> kParts = {{
    {"panel", "shell-panel", "Panel"},
    {"launcher", "shell-launcher", "Launcher"},
    {"desktop", "shell-desktop", "Desktop"},
}};

/// The row of a package id, or none for any other app.
std::optional<PartDescriptor> part_by_package(std::string_view package);

/// A part looked up: its package folder and its loaded, checked manifest.
struct PartPackage {
  std::string directory;
  proto::Manifest manifest;
};

/// The first folder of the app search path whose `{package}` subfolder holds a valid manifest;
/// in safe mode the user's own app folder is skipped. Fails with "no {package} package{ (stock)}
/// in [\"/a\", \"/b\"]".
base::Result<PartPackage> find_shell_part(std::string_view package, bool safe);

/// `value` limited to [low, high].
std::int32_t clamp_size(std::int32_t value, std::int32_t low, std::int32_t high);

}  // namespace wendro::shell
