#pragma once

#include <string>

#include "daemon/core/host_entry.hpp"
#include "proto/manifest.hpp"

namespace wendro::daemon::core {

/// What a connection that said `host.hello` with a valid host token holds: the app it speaks
/// for. Made by `host_hello` (app services) from the token's host entry.
struct AppSession {
  std::string app_id;
  bool builtin = false;
  HostKind host;            ///< app window, or a version under test (test run, preview)
  proto::Manifest manifest; ///< as the session sees it (capped for non-built-in apps)
  std::string package_dir;
  std::string data_folder;
};

}  // namespace wendro::daemon::core
