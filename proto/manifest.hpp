#pragma once

// An app package's manifest.toml: the record with its defaults, reading and checks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace wendro::proto {

/// The table `window`.
struct WindowSpec {
  std::int32_t width = 900;
  std::int32_t height = 640;
  bool resizable = true;
  bool operator==(const WindowSpec&) const = default;
};

/// The table `permissions`.
struct Permissions {
  std::vector<std::string> network;  ///< host patterns
  std::string files = "own";         ///< "own" or "documents"
  bool clipboard = false;
  bool system = false;
  bool operator==(const Permissions&) const = default;
};

/// A loaded manifest: every field with its default filled in.
struct Manifest {
  std::string id;
  std::string name;
  std::string version;
  std::optional<std::string> icon;
  std::optional<std::string> description;
  std::string entry = "src/index.html";
  std::string sdk = "1";
  WindowSpec window;
  Permissions permissions;
  std::vector<std::string> file_types;
  std::vector<std::string> intents;
  std::optional<std::string> native;
  bool operator==(const Manifest&) const = default;
};

/// Reads, parses and checks "{dir}/manifest.toml". The chain: "reading {path}" over the system's
/// error, "parsing {path}" over the TOML reader's error (with its line and column), or
/// "invalid {path}" over the first failed check.
base::Result<Manifest> load_manifest(const std::string& package_dir);

/// Parses manifest text (as read from a commit): the same keys, types, defaults and refusals
/// as `load_manifest`, none of the checks, no context over the reader's error.
base::Result<Manifest> parse_manifest_str(std::string_view text);

/// The checks, in order: id, name, entry, permissions.files, window size.
base::Status validate_manifest(const Manifest& manifest);

/// The id rule: 1 to 63 characters of a-z, 0-9 and "-", not beginning with "-".
bool is_valid_app_id(std::string_view id);

/// A package-relative path: returned unchanged, or "empty path" /
/// "path {path} must be relative and stay inside the package". Touches nothing on disk.
base::Result<std::string> check_package_path(std::string_view path);

}  // namespace wendro::proto
