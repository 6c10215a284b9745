#include "host/app/host_main.hpp"

#include <csignal>

#include "host/app/app_main.hpp"
#include "host/app/browser_window.hpp"
#include "host/app/host_token.hpp"

namespace wendro::host::app {

namespace {

base::Status run(const std::function<base::Status()>& entry, const std::string& flag) {
  if (!entry) return base::Error(flag + " isn't available in this build");
  return entry();
}

}  // namespace

base::Status host_main(const std::vector<std::string>& args, const SystemWindows& system) {
  // First of all: in an app's sandbox the page's own processes run as the same user, and the
  // window's token is read next.
  seal_host_process();
  // A daemon that went away must fail a write, not kill the window.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string first = args.empty() ? std::string() : args[0];
  if (first == "--users") return run(system.users, first);
  if (first == "--updates") return run(system.updates, first);
  if (first == "--install-disk") return run(system.install_disk, first);
  if (first == "--browser") {
    if (args.size() < 2) return base::Error("--browser needs a URL");
    return browser_main(args[1]);
  }
  if (first == "--install-deb") {
    if (args.size() < 2) return base::Error("--install-deb needs a path to a .deb file");
    if (!system.install_deb) return base::Error(first + " isn't available in this build");
    return system.install_deb(args[1]);
  }
  return run_app_window(args);
}

}  // namespace wendro::host::app
