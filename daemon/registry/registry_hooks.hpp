#pragma once

#include <functional>
#include <string>

#include "base/result.hpp"
#include "daemon/core/state.hpp"
#include "proto/manifest_helpers.hpp"

namespace wendro::daemon::registry {

/// What app launching and the system windows use of the app services and the periodic tasks,
/// provided by them at start-up (the registry sits below those libraries). A hook left empty
/// is skipped.
struct RegistryHooks {
  /// Opens (creating) the app's database in its data folder, applies the package's pending
  /// migrations and closes it again; returns how many were applied.
  std::function<base::Result<int>(const core::StatePtr& state, const std::string& data_folder,
                                  const std::string& package_dir)>
      migrate_app_data;
  /// Asks the user about the permissions a just-launched app wants and nobody decided.
  std::function<void(const core::StatePtr& state, const proto::AppInfo& app)> request_permissions;
  /// Counts the waiting package updates and broadcasts `updates` when the count changed; the
  /// daemon core's own count when left empty.
  std::function<void(const core::StatePtr& state)> check_updates;
};

void set_registry_hooks(RegistryHooks hooks);
RegistryHooks registry_hooks();

}  // namespace wendro::daemon::registry
