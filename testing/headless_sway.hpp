#pragma once

#include <optional>
#include <string>

#include "base/child_process.hpp"
#include "base/result.hpp"

namespace wendro::testing {

/// A headless sway of the test user (pixman renderer, no input devices), ended when dropped.
/// Its configuration is written to `dir`/sway.conf; `display` is the Wayland socket it made in
/// `XDG_RUNTIME_DIR`, which clients of the session get as `WAYLAND_DISPLAY`.
class HeadlessSway {
 public:
  static base::Result<HeadlessSway> start(const std::string& dir, const std::string& config);

  const std::string& display() const { return display_; }
  base::Child& process() { return *sway_; }

 private:
  std::optional<base::Child> sway_;
  std::string display_;
};

}  // namespace wendro::testing
