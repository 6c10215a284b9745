#pragma once

// Small pure functions over manifests and app ids: the app listing's record, which files an
// app opens, the next version, the window's application id and the id made from a name.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "proto/manifest.hpp"

namespace wendro::proto {

/// One entry of the app listing.
struct AppInfo {
  std::string id;
  std::string name;
  std::string version;
  std::optional<std::string> icon;
  std::optional<std::string> description;
  std::string path;  ///< the package folder
  bool builtin = false;
  bool modified = false;
  bool operator==(const AppInfo&) const = default;
};

/// Copies id, name, version, icon and description; `modified` is false.
AppInfo app_info_from_manifest(const Manifest& manifest, std::string package_dir, bool builtin);

/// The JSON of an entry: icon and description left out when absent; fails with "path contains
/// invalid UTF-8 characters" for a folder name that is not UTF-8.
base::Result<nlohmann::json> to_value(const AppInfo& info);

/// Does the app open a file of this bare MIME type and extension (without its dot)?
bool manifest_opens(const Manifest& manifest, std::string_view mime,
                    std::optional<std::string_view> extension);

/// The next version: "1.9" -> "1.10", "1" -> "1.1", "1.2-beta" -> "1.2-beta.1".
std::string bump_version(std::string_view version);

/// "wendro.{id}": the application id of the app's windows.
std::string window_app_id(std::string_view id);

/// An app id made from typed text: "My Notes.SH" -> "my-notes"; never empty ("app").
std::string app_slug(std::string_view text);

}  // namespace wendro::proto
