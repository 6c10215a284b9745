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
  /// Starts `argv` (cage or sway with its arguments) with `env` added, and waits until the
  /// session it runs has written its WAYLAND_DISPLAY into `display_file` (see
  /// `announce_display`). Socket names cannot tell compositors apart: a new one may take over
  /// the name of a killed one's stale socket.
  static base::Result<HeadlessCompositor> start(std::vector<std::string> argv,
                                                const std::string& display_file,
                                                std::vector<std::string> env = {});

  /// A shell command for the compositor to run: writes WAYLAND_DISPLAY into `display_file`,
  /// then runs `command` (a shell command line) in its place.
  static std::string announce_display(const std::string& display_file,
                                      const std::string& command);

  /// The socket's name, for WAYLAND_DISPLAY.
  const std::string& display() const { return display_; }
  base::Child& child() { return *child_; }

 private:
  std::optional<base::Child> child_;
  std::string display_;
};

}  // namespace wendro::greeter::testsupport
