/*
 * Builds the app listing from package folders on disk, with no cache, so each lookup sees the
 * current files and pays for a full scan. list_apps walks the search path in order, loads each
 * manifest, keeps the first good copy of an id and sorts the result by name. Finding an app
 * searches that listing, and filter_app_dirs narrows a listing down to the apps that open a given
 * kind of file.
 */
#include "daemon/registry/app_discovery.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/log.hpp"
#include "daemon/core/utf8.hpp"
#include "daemon/registry/app_repo.hpp"
#include "daemon/registry/registry_manifest.hpp"
#include "daemon/registry/registry_paths.hpp"

namespace fs = std::filesystem;

namespace wendro::daemon::registry {
namespace {

std::string lower(const std::string& text) {
  std::string out;
  // The root locale keeps the order the same for every user; Turkish rules, for one, would lower
  // "I" to a dotless letter.
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

bool has_manifest_file(const std::string& folder) {
  struct stat st;
  std::string manifest = join_path(folder, "manifest.toml");
  // stat follows links, so a linked package counts, while a dangling link or a folder named
  // manifest.toml doesn't.
  return ::stat(manifest.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::vector<proto::AppInfo> list_apps(const std::vector<std::string>& search_path,
                                      const std::string& user_apps_dir) {
  std::vector<proto::AppInfo> result;
  std::set<std::string> seen;
  for (const auto& dir : search_path) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A search folder that doesn't exist or can't be opened adds nothing and is no error.
    if (ec) continue;
    bool user_folder = same_path(dir, user_apps_dir);
    std::vector<std::string> packages;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      // A read error part-way ends the scan of this folder but keeps the packages found so far.
      if (ec) break;
      std::string folder = join_path(dir, it->path().filename().string());
      if (has_manifest_file(folder)) packages.push_back(std::move(folder));
    }
    // Directory order is unspecified. Sorting makes the winner among copies of one id in the same
    // folder predictable: "a" beats "b".
    std::sort(packages.begin(), packages.end());
    for (const auto& folder : packages) {
      // Its path could not go out in a reply: one such folder would fail every listing whole.
      if (!core::valid_utf8(folder)) {
        base::log_line("skipping " + utf8_text(folder) + ": path contains invalid UTF-8 characters");
        continue;
      }
      auto manifest = load_package_manifest(folder);
      if (!manifest) {
        base::log_line("skipping " + utf8_text(folder) + ": " + manifest.error().to_string());
        continue;
      }
      // An id is noted only once its manifest has loaded, so a broken copy early in the path
      // doesn't hide a good one later.
      if (!seen.insert(manifest->id).second) continue;
      // Anything outside the user folder counts as built in; inside it, only a stock repository
      // does.
      bool builtin = user_folder ? is_stock_repo(folder) : true;
      proto::AppInfo info = proto::app_info_from_manifest(*manifest, folder, builtin);
      // Only stock copies in the user folder are asked for changes; the others keep the default.
      if (user_folder && builtin) info.modified = has_user_changes(info.path);
      result.push_back(std::move(info));
    }
  }
  // Lower-cases each name once and sorts indexes rather than whole entries. The stable sort leaves
  // names that differ only in case in the order they were found.
  std::vector<std::pair<std::string, size_t>> keys;
  for (size_t i = 0; i < result.size(); ++i) keys.emplace_back(lower(result[i].name), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<proto::AppInfo> sorted;
  sorted.reserve(result.size());
  for (const auto& [key, index] : keys) sorted.push_back(std::move(result[index]));
  return sorted;
}

std::vector<proto::AppInfo> list_apps(const core::State& state) {
  return list_apps(state.apps_path, state.user_apps_path);
}

std::optional<proto::AppInfo> find_app_in(const std::vector<std::string>& search_path,
                                          const std::string& user_apps_dir,
                                          const std::string& id) {
  for (auto& app : list_apps(search_path, user_apps_dir)) {
    // The listing is a temporary that lives until the loop ends, so the match can be moved out of
    // it.
    if (app.id == id) return std::move(app);
  }
  return std::nullopt;
}

std::optional<proto::AppInfo> find_app(const core::State& state, const std::string& id) {
  return find_app_in(state.apps_path, state.user_apps_path, id);
}

std::vector<AppOpener> filter_app_dirs(std::vector<proto::AppInfo> apps, const std::string& mime,
                                       const std::optional<std::string>& extension) {
  std::vector<AppOpener> out;
  for (auto& app : apps) {
    auto manifest = load_package_manifest(app.path);
    // A package that vanished or broke since the listing was made is left out without a log line.
    if (!manifest) continue;
    if (!proto::manifest_opens(*manifest, mime, extension)) continue;
    out.push_back({app.id, app.name, app.icon, app.builtin, mime});
  }
  return out;
}

}  // namespace wendro::daemon::registry
