#pragma once

#include <string>

namespace wendro::host::system {

/// The fixed places on the computer that the system windows read. The program passes the real
/// ones; tests point every one into a folder of their own.
struct SystemPaths {
  std::string passwd = "/etc/passwd";
  std::string group = "/etc/group";
  std::string icons_dir = "/var/lib/AccountsService/icons";
  std::string apt_lists = "/var/lib/apt/lists";
  std::string reboot_required = "/run/reboot-required";
  std::string efi_dir = "/sys/firmware/efi";

  /// The computer's own paths.
  static SystemPaths real() { return {}; }
};

}  // namespace wendro::host::system
