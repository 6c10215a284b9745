#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "proto/manifest.hpp"

namespace wendro::daemon::registry {

/// The package's manifest, loaded and checked.
base::Result<proto::Manifest> load_package_manifest(const std::string& folder);

/// The package's `version`, or "?" when its manifest does not load.
std::string package_version(const std::string& folder);

/// The manifest on the repository's `stock` branch (parsed, not checked), or none.
std::optional<proto::Manifest> read_stock_manifest(const std::string& folder);

/// The version after `version`.
std::string next_version(std::string_view version);

}  // namespace wendro::daemon::registry
