#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "host/app/app_window.hpp"

namespace wendro::host::app {

/// The app mode: parses `args` (the arguments after the program name), opens the app's
/// window and runs the GTK main loop until the window closes.
base::Status run_app_window(const std::vector<std::string>& args);

/// Builds the top-level window of `state` with its frame: header bar, icon, the sparkle menu or
/// the preview bar, and the hidden error bar. The web view comes later, below the error bar.
void build_frame(const std::shared_ptr<AppWindow>& state);

}  // namespace wendro::host::app
