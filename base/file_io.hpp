#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/result.hpp"

namespace wendro::base {

/// Reads a whole file. The error reads "reading {path}" over the system's reason.
Result<std::string> read_file(const std::string& path);

/// Replaces `path` with `contents` so a reader (or a crash) sees the old file or the new one,
/// never a mix: the bytes go to a temporary file of a unique name beside the target, are
/// synced, and the file is renamed over the target. Two writers never share a temporary file.
Status write_file_atomic(const std::string& path, std::string_view contents, mode_t mode = 0644);

}  // namespace wendro::base
