#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace wendro::host::app {

/// The system windows' entries, which live in their own library; an empty entry makes its
/// mode fail with "{flag} isn't available in this build".
struct SystemWindows {
  std::function<base::Status()> users;
  std::function<base::Status()> updates;
  std::function<base::Status(const std::string& path)> install_deb;
  std::function<base::Status()> install_disk;
};

/// The whole program after its name: the first argument picks a system mode (`--users`,
/// `--browser URL`, `--updates`, `--install-deb PATH`, `--install-disk`), anything else is the
/// app mode. Returns when the window has closed.
base::Status host_main(const std::vector<std::string>& args, const SystemWindows& system);

}  // namespace wendro::host::app
