#pragma once

// Package paths as a reply names them, and file operations that never leave the package:
// every component is opened without following links, so neither "..", a link nor a path the
// model wrote can reach a file outside the work folder.

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace wendro::daemon::jobs {

/// The path with "." components and repeated "/" dropped ("./src//a.js" -> "src/a.js").
std::string normalise_package_path(std::string_view path);
/// A normalised path the reply may not write: "INTENT.md", anything beginning ".git", and any
/// path with a ".git" component.
bool reserved_path(std::string_view normalised);

/// Writes `content` to `folder`/`path` (a normalised, checked package path), creating missing
/// folders; a link on the way or at the end fails.
base::Status write_beneath(const std::string& folder, const std::string& path,
                           std::string_view content);
/// Removes `folder`/`path` when it is a regular file reached without links; false when it is
/// not one (nothing removed).
base::Result<bool> remove_regular_beneath(const std::string& folder, const std::string& path);

/// Opens a regular file for reading without blocking on FIFOs and without following a link at
/// its last component; fails for anything that is not a regular file.
base::Result<base::UniqueFd> open_regular_file(const std::string& path);
/// Reads a regular file opened as above, at most `limit` bytes; fails when it is larger.
base::Result<std::string> read_regular_file(const std::string& path, std::size_t limit);

}  // namespace wendro::daemon::jobs
