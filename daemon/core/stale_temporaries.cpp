/*
 * Clears leftovers of interrupted saves from the top level of the data directory. Each entry is
 * tested by name, then by type, and deleted if it passes both. Errors end the scan or leave a file
 * uncounted; none is reported to the caller.
 */
#include "daemon/core/stale_temporaries.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/log.hpp"

namespace wendro::daemon::core {
namespace {

constexpr std::string_view kSavedFiles[] = {"settings.json", "usage.json", "grants.json",
                                            "keyboard-layout"};

bool is_temporary_of_saved_file(std::string_view name) {
  // The API key's own temporary file has a fixed name (it may hold part of a key).
  if (name == "api-key.tmp") return true;
  for (std::string_view saved : kSavedFiles) {
    // The size test demands something after the marker: settings.json.tmp. has 13 + 5 = 18
    // characters and stays, settings.json.tmp.x has 19 and matches.
    if (name.size() > saved.size() + 5 && name.starts_with(saved) &&
        name.substr(saved.size(), 5) == ".tmp.") {
      return true;
    }
  }
  return false;
}

}  // namespace

void remove_stale_temporaries(const std::string& data_dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(data_dir, ec);
  if (ec) return;
  int removed = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!is_temporary_of_saved_file(it->path().filename().string())) continue;
    std::error_code kind_ec;
    // is_regular_file follows links, so a link to a regular file would pass without the second
    // test.
    if (!it->is_regular_file(kind_ec) || it->is_symlink(kind_ec)) continue;
    std::error_code remove_ec;
    if (fs::remove(it->path(), remove_ec)) ++removed;
  }
  if (removed > 0) {
    base::log_line("removed " + std::to_string(removed) + " stale temporary file" +
                   (removed == 1 ? "" : "s") + " from " + data_dir);
  }
}

}  // namespace wendro::daemon::core
