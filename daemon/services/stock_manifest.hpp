#pragma once

// What a built-in app's stock version allows: the ceiling of its grants and its session.

#include <optional>
#include <string>

#include "base/result.hpp"
#include "proto/manifest.hpp"

namespace wendro::daemon::services {

/// The stock manifest of a built-in app's folder: the manifest on the `stock` branch of its
/// history repository; for a folder without a repository (or an unknown folder) the manifest
/// at hand. None when the folder has a repository whose stock manifest cannot be read: then
/// nothing beyond an ordinary app's rights may be assumed.
std::optional<proto::Manifest> stock_manifest(const std::optional<std::string>& folder,
                                              const proto::Manifest& at_hand);

/// The manifest an app session works with: a built-in app's file access and `system` never go
/// beyond its stock version's ("own" files and no `system` when that cannot be read).
base::Result<proto::Manifest> session_manifest(const std::string& package_dir, bool builtin);

}  // namespace wendro::daemon::services
