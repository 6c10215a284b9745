#pragma once

// The stock packages where the tests find them, and the real wendro-host run on one in test
// mode under a headless cage.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace wendro::apps {

/// The package folder of a stock app in the source tree (or its staged copy).
std::string package_dir(const std::string& id);

/// Copies a package folder (recursively) to `to`.
void copy_package(const std::string& from, const std::string& to);

/// How many colours a sample of the PNG's pixels holds: 0 when it is not a readable PNG, one
/// or two for a blank picture, more when a page was really painted.
std::size_t png_colours(const std::string& path);

struct TestRun {
  nlohmann::json report;
  std::string log;
  std::size_t colours = 0;  ///< colours in a sample of the screenshot; 0: no readable PNG
};

/// Runs `wendro-host PACKAGE --test` under cage with a fresh data folder and screenshot; `env`
/// is added to the host's environment (a token and socket connect it to a daemon).
TestRun run_test_mode(const std::string& package, const std::vector<std::string>& env);

}  // namespace wendro::apps
