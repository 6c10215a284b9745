#pragma once

// A copy of a saved-data folder for a version under test or in preview.

#include <string>

#include "base/result.hpp"

namespace wendro::daemon::services {

/// Replaces `destination` with a copy of `source`'s folders and regular files (links and other
/// entries are skipped, never followed). A missing source leaves an empty destination. The
/// first failure ends the copy and is returned; what was copied stays.
base::Status copy_dir_recursive(const std::string& source, const std::string& destination);

}  // namespace wendro::daemon::services
