#pragma once

// grants.json: what the user granted and refused, per app.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace wendro::daemon::services {

/// The user's decisions for one app.
struct AppGrants {
  std::set<std::string> network;         ///< granted host patterns
  bool clipboard = false;                ///< clipboard granted
  std::set<std::string> denied_network;  ///< patterns refused at `denied_version`
  bool denied_clipboard = false;         ///< clipboard refused at `denied_version`
  std::optional<std::string> denied_version;
  bool operator==(const AppGrants&) const = default;
};

using GrantsMap = std::map<std::string, AppGrants>;

/// The file's text read by the rules of grants.json (absent members take defaults, other
/// names are skipped, a present member must have its type, a member given twice is an error);
/// none when the text is not a valid file.
std::optional<GrantsMap> parse_grants(std::string_view text);

/// The pretty text written to grants.json: apps in byte order, members in declared order.
std::string grants_text(const GrantsMap& grants);

struct LoadedGrants {
  GrantsMap grants;
  /// grants.json exists but could not be read or is invalid: its content counts as empty.
  bool unreadable = false;
};

/// grants.json of the data directory; a missing, unreadable or invalid file reads as empty.
LoadedGrants load_grants_checked(const std::string& data_dir);
GrantsMap load_grants(const std::string& data_dir);

/// Writes grants.json of the data directory (creating the directory); a failure is logged as
/// "saving {path}: {error}" and returned with the system's reason as its message.
base::Status save_grants(const std::string& data_dir, const GrantsMap& grants);

}  // namespace wendro::daemon::services
