/*
 * Forwards each window function without paths to the overload that takes them, passing
 * SystemPaths::real(), and returns its status unchanged.
 */
#include "host/system/system_windows.hpp"

namespace wendro::host::system {

base::Status users_window() { return users_window(SystemPaths::real()); }
base::Status updates_window() { return updates_window(SystemPaths::real()); }
base::Status install_deb_window(const std::string& path) {
  return install_deb_window(path, SystemPaths::real());
}
base::Status install_disk_window() { return install_disk_window(SystemPaths::real()); }

}  // namespace wendro::host::system
