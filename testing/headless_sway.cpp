#include "testing/headless_sway.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/file_io.hpp"

namespace wendro::testing {

base::Result<HeadlessSway> HeadlessSway::start(const std::string& dir, const std::string& config) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return base::Error("starting sway: XDG_RUNTIME_DIR is not set");
  // sway itself says which socket it made: a compositor killed earlier leaves its socket file
  // behind and the next one may take over that name, so a new name cannot be relied on.
  const std::string display_file = dir + "/sway-display";
  std::error_code ec;
  std::filesystem::remove(display_file, ec);
  WENDRO_TRY(base::write_file_atomic(
      dir + "/sway.conf",
      config + "\nexec printf '%s' \"$WAYLAND_DISPLAY\" > '" + display_file + ".new' && mv '" +
          display_file + ".new' '" + display_file + "'\n"));
  base::ChildSpec spec;
  spec.argv = {"sway", "-c", dir + "/sway.conf"};
  spec.env_overrides = {"WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                        "WLR_LIBINPUT_NO_DEVICES=1"};
  spec.in = spec.out = spec.err = base::Stdio::kNull;
  WENDRO_TRY_ASSIGN(base::Child child, base::Child::spawn(spec));
  HeadlessSway sway;
  sway.sway_.emplace(std::move(child));
  for (int i = 0; i < 200 && sway.display_.empty(); ++i) {
    if (auto name = base::read_file(display_file); name && !name->empty() &&
        std::filesystem::exists(std::string(runtime) + "/" + *name, ec)) {
      sway.display_ = *name;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  if (sway.display_.empty()) return base::Error("starting sway: it made no Wayland socket in 10 s");
  return sway;
}

}  // namespace wendro::testing
