#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace wendro::daemon::registry {

/// One version of an app on the first-parent history of its `user` branch.
struct HistoryEntry {
  std::string commit;  ///< 40 lower-case hex digits
  std::string short_id;  ///< first 8 characters of `commit`
  std::string summary;
  std::optional<std::string> request;
  std::string version;  ///< "" when the version's manifest has no string version
  int64_t time = 0;  ///< committer time, Unix seconds
  bool current = false;
};

/// The JSON object of an entry; `request` is left out when absent.
nlohmann::json history_entry_json(const HistoryEntry& entry);

inline constexpr size_t kHistoryLimit = 200;

/// Up to 200 versions, newest first.
base::Result<std::vector<HistoryEntry>> app_history(const std::string& app_folder);

/// The versions of `app_history`, newest first.
base::Result<std::vector<std::string>> history_versions(const std::string& app_folder);

/// Adds a commit on `user` whose files are those of the version `revision` names; returns the
/// version's short id. Errors carry the messages the caller shows. `refused`, when given, tells
/// a failure that is the revision's (unknown, not a version of the app, already installed) from
/// one of the repository itself (a full disk while writing).
base::Result<std::string> rollback_app(const std::string& app_folder,
                                       const std::string& revision, bool* refused = nullptr);

/// The repository side of a reset to stock: when `user` differs from `stock`, keeps the tip on
/// a "backup/before-reset-{n}" branch, moves `user` to `stock` and checks it out. Returns the
/// backup branch, or none when nothing moved.
base::Result<std::optional<std::string>> reset_repo_to_stock(const std::string& app_folder);

}  // namespace wendro::daemon::registry
