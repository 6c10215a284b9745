// App paths and migration names come from app code: a normalized path never climbs out or
// starts at the file system's root, and a migration name is the file's stem.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "daemon/services/migration_name.hpp"
#include "daemon/services/rel_path.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wendro::daemon::services;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto normalized = normalize_rel_path(text)) {
    const std::string& path = normalized.value();
    if (path.starts_with('/') || path.ends_with('/')) std::abort();
    std::size_t start = 0;
    while (!path.empty() && start <= path.size()) {
      std::size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      std::string_view piece = std::string_view(path).substr(start, end - start);
      if (piece.empty() || piece == "." || piece == "..") std::abort();
      start = end + 1;
    }
  }
  if (auto migration = migration_from_file_name(text, "/m")) {
    if (!text.ends_with(".sql") || migration->name + ".sql" != text) std::abort();
  }
  return 0;
}
