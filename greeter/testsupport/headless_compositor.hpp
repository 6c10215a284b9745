#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/child_process.hpp"
#include "base/result.hpp"

namespace wendro::greeter::testsupport {

/// A compositor on the headless backend with the pixman renderer, started for a test. It
/// is killed with everything it started when dropped.
class HeadlessCompositor {
 public:
  /// Starts `argv` (cage or sway with its arguments) with `env` added, and waits until its
  /// Wayland socket appears in XDG_RUNTIME_DIR.
  static base::Result<HeadlessCompositor> start(std::vector<std::string> argv,
                                                std::vector<std::string> env = {});

  /// The socket's name, for WAYLAND_DISPLAY.
  const std::string& display() const { return display_; }
  base::Child& child() { return *child_; }

 private:
  std::optional<base::Child> child_;
  std::string display_;
};

/// Whether a PNG file shows more than one colour.
bool picture_has_detail(const std::string& png_path);

}  // namespace wendro::greeter::testsupport
