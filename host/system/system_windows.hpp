#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"
#include "host/system/system_paths.hpp"

namespace wendro::host::system {

/// The system modes of wendro-host, each on the computer's own paths; each returns once its
/// window is closed, or with the error that kept it from opening.
base::Status users_window();
base::Status updates_window();
base::Status install_deb_window(const std::string& path);
base::Status install_disk_window();

/// The same windows on given paths (tests point them into a folder of their own).
base::Status users_window(const SystemPaths& paths);
base::Status updates_window(const SystemPaths& paths);
base::Status install_deb_window(const std::string& path, const SystemPaths& paths);
base::Status install_disk_window(const SystemPaths& paths);

}  // namespace wendro::host::system
