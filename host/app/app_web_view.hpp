#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "host/app/app_window.hpp"
#include "host/app/scheme_server.hpp"

namespace wendro::host::app {

/// Whether the app's web view may go to an address: only the `wendro` scheme and about:blank.
bool allow_navigation(std::string_view address);

/// What the web view is built with.
struct WebViewSetup {
  SchemeContext scheme;
  std::filesystem::path storage_dir;  ///< the web view's own storage ("webkit" folder)
  nlohmann::json boot;
  /// Test mode: the smoke spec as compact JSON; the runner is injected with it.
  std::optional<std::string> test_spec;
};

/// Builds the app's web view with its scheme, scripts, message handlers and policies, packs it
/// into `box`, and stores it in the window state.
base::Status build_app_web_view(const std::shared_ptr<AppWindow>& window, GtkWidget* box,
                                WebViewSetup setup);

}  // namespace wendro::host::app
