#pragma once

// Which files of a package's `migrations` folder are migrations, and their order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wendro::daemon::services {

struct Migration {
  std::int64_t version = 0;
  std::string name;  ///< the file name without ".sql"
  std::string path;
};

/// The migration that a file name stands for ("0003_add_tags.sql" is version 3 named
/// "0003_add_tags"), or none when the name is not one.
std::optional<Migration> migration_from_file_name(std::string_view file_name,
                                                  const std::string& folder);

}  // namespace wendro::daemon::services
