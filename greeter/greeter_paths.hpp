#pragma once

#include <string>

namespace wendro::greeter {

/// The machine's files the greeter reads. `main` uses `system()`; tests point every path into
/// a folder of their own.
struct GreeterPaths {
  std::string passwd;        ///< the account database
  std::string sessions_dir;  ///< the Wayland session entries
  std::string icons_dir;     ///< AccountsService's pictures, one file per login name

  static GreeterPaths system() {
    return {"/etc/passwd", "/usr/share/wayland-sessions", "/var/lib/AccountsService/icons"};
  }
};

}  // namespace wendro::greeter
