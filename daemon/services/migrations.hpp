#pragma once

// The SQL files of a package's `migrations` folder, applied once each to the app's database.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "daemon/services/app_db.hpp"
#include "daemon/services/migration_name.hpp"

namespace wendro::daemon::services {

/// The package's migrations in order (version, then name, then path).
std::vector<Migration> list_migrations(const std::string& package_dir);

/// Applies the migrations above the database's level, each in its own transaction; how many.
base::Result<int> run_migrations(const AppDb& db, const std::string& package_dir);

/// `open_app_db` on the data folder, then `run_migrations`.
base::Result<int> migrate_data_dir(const std::string& data_dir, const std::string& package_dir);

/// Copies the saved data to `destination` and migrates the copy for the package.
base::Status copy_and_migrate_data(const std::string& source, const std::string& destination,
                                   const std::string& package_dir);

}  // namespace wendro::daemon::services
