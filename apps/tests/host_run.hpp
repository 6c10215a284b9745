#pragma once

// The stock packages where the tests find them, and the real wendro-host run on one in test
// mode under a headless cage.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace wendro::apps {

/// The package folder of a stock app in the source tree (or its staged copy).
std::string package_dir(const std::string& id);

/// Copies a package folder (recursively) to `to`.
void copy_package(const std::string& from, const std::string& to);

/// How many colours a picture of a page holds, sampled as every test here does
/// (see `testing::png_colours`): more than two when the page was really painted.
std::size_t screenshot_colours(const std::string& png);

struct TestRun {
  nlohmann::json report;
  std::string log;
  std::size_t colours = 0;  ///< `screenshot_colours` of the screenshot; 0: no readable PNG
};

/// Runs `wendro-host PACKAGE --test` under cage with a fresh data folder and screenshot; `env`
/// is added to the host's environment (a socket, with a token passed on --token-fd, connects it
/// to a daemon). A `keep_screenshot` path gets a copy of the screenshot.
TestRun run_test_mode(const std::string& package, const std::vector<std::string>& env,
                      const std::optional<std::string>& token = std::nullopt,
                      const std::string& keep_screenshot = "");

}  // namespace wendro::apps
