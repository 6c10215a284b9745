#include "testing/headless_sway.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/file_io.hpp"

namespace wendro::testing {
namespace {

std::vector<std::string> wayland_sockets(const std::string& runtime) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(runtime, ec)) {
    const std::string name = entry.path().filename();
    if (name.rfind("wayland-", 0) == 0 && name.find(".lock") == std::string::npos) {
      names.push_back(name);
    }
  }
  return names;
}

}  // namespace

base::Result<HeadlessSway> HeadlessSway::start(const std::string& dir, const std::string& config) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return base::Error("starting sway: XDG_RUNTIME_DIR is not set");
  WENDRO_TRY(base::write_file_atomic(dir + "/sway.conf", config));
  // The new session is the socket that was not there before.
  const std::vector<std::string> before = wayland_sockets(runtime);
  base::ChildSpec spec;
  spec.argv = {"sway", "-c", dir + "/sway.conf"};
  spec.env_overrides = {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                        "WLR_LIBINPUT_NO_DEVICES=1"};
  spec.in = spec.out = spec.err = base::Stdio::kNull;
  WENDRO_TRY_ASSIGN(base::Child child, base::Child::spawn(spec));
  HeadlessSway sway;
  sway.sway_.emplace(std::move(child));
  for (int i = 0; i < 200 && sway.display_.empty(); ++i) {
    for (const std::string& name : wayland_sockets(runtime)) {
      if (std::find(before.begin(), before.end(), name) == before.end()) sway.display_ = name;
    }
    if (sway.display_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (sway.display_.empty()) return base::Error("starting sway: it made no Wayland socket in 10 s");
  return sway;
}

}  // namespace wendro::testing
