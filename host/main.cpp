// wendro-host: one app window, a test run, a preview, a system window or the sign-in browser.

#include <cstdio>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/log.hpp"
#include "host/app/host_main.hpp"
#include "host/system/system_windows.hpp"

int main(int argc, char** argv) {
  wendro::base::set_program_name("wendro-host");
  std::vector<std::string> args(argv + 1, argv + argc);
  // Each window is handed over as a callback, so filling in `system` opens none of them; this has
  // to happen before host_main receives it. Only install_deb takes an argument, the path.
  wendro::host::app::SystemWindows system;
  namespace sys = wendro::host::system;
  system.users = [] { return sys::users_window(); };
  system.updates = [] { return sys::updates_window(); };
  system.install_deb = [](const std::string& path) { return sys::install_deb_window(path); };
  system.install_disk = [] { return sys::install_disk_window(); };
  auto status = wendro::host::app::host_main(args, system);
  // A failed status puts its report on standard error and makes the exit code 1.
  if (!status) {
    std::fputs(wendro::base::error_report(status.error()).c_str(), stderr);
    return 1;
  }
  return 0;
}
