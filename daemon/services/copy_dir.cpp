/*
 * Clears and recreates the destination, then walks the source with a list of folder pairs still to
 * copy, so depth costs heap and not stack. Entries are judged by their own type, without following
 * links. A failed step returns at once with its path.
 */
#include "daemon/services/copy_dir.hpp"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace wendro::daemon::services {

namespace fs = std::filesystem;

base::Status copy_dir_recursive(const std::string& source, const std::string& destination) {
  std::error_code ec;
  // A source inside the destination would go too, so keep the paths apart.
  if (fs::symlink_status(destination, ec).type() != fs::file_type::not_found) {
    // remove_all removes a link itself, never what it points to.
    fs::remove_all(destination, ec);
    if (ec) return base::Error(ec.message()).context("removing " + destination);
  }
  fs::create_directories(destination, ec);
  if (ec) return base::Error(ec.message()).context("creating " + destination);
  // Checked after the clearing, because a missing source must still wipe the old copy.
  if (fs::symlink_status(source, ec).type() == fs::file_type::not_found) return {};

  std::vector<std::pair<fs::path, fs::path>> pending{{source, destination}};
  while (!pending.empty()) {
    auto [from, to] = std::move(pending.back());
    pending.pop_back();
    fs::directory_iterator it(from, ec);
    if (ec) return base::Error(ec.message()).context("reading " + from.string());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const fs::directory_entry& entry = *it;
      fs::file_type type = entry.symlink_status(ec).type();
      if (ec) return base::Error(ec.message()).context("reading " + entry.path().string());
      fs::path target = to / entry.path().filename();
      if (type == fs::file_type::regular) {
        fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, ec);
        if (ec) return base::Error(ec.message()).context("copying " + entry.path().string());
      } else if (type == fs::file_type::directory) {
        fs::create_directory(target, ec);
        if (ec) return base::Error(ec.message()).context("creating " + target.string());
        // The target exists by now, so the pair can be filled whenever it is popped.
        pending.emplace_back(entry.path(), target);
      }
    }
    // A failed increment turns the iterator into the end, so its error surfaces here.
    if (ec) return base::Error(ec.message()).context("reading " + from.string());
  }
  return {};
}

}  // namespace wendro::daemon::services
