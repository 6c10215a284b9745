#pragma once

#include <optional>
#include <string>
#include <vector>

#include "daemon/core/state.hpp"
#include "proto/manifest_helpers.hpp"

namespace wendro::daemon::registry {

/// One app that can open a given file.
struct AppOpener {
  std::string id;
  std::string name;
  std::optional<std::string> icon;
  bool builtin = false;
  std::string mime;
};

/// Every app package on the search path, built afresh from the disk: the first copy of an id
/// wins, broken packages are skipped with a log line, the list is sorted by lower-cased name.
std::vector<proto::AppInfo> list_apps(const std::vector<std::string>& search_path,
                                      const std::string& user_apps_dir);

/// `list_apps` over the state's search path.
std::vector<proto::AppInfo> list_apps(const core::State& state);

/// The app whose id has exactly these bytes, or none.
std::optional<proto::AppInfo> find_app(const core::State& state, const std::string& id);
std::optional<proto::AppInfo> find_app_in(const std::vector<std::string>& search_path,
                                          const std::string& user_apps_dir,
                                          const std::string& id);

/// The apps of the listing whose manifest (read again) says they open such a file.
std::vector<AppOpener> filter_app_dirs(std::vector<proto::AppInfo> apps, const std::string& mime,
                                       const std::optional<std::string>& extension);

}  // namespace wendro::daemon::registry
