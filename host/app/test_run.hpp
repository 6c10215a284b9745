#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/app/app_window.hpp"

namespace wendro::host::app {

/// A run ends by itself after this long without a result from the page.
inline constexpr unsigned kTestWatchdogSeconds = 40;

/// The package's `tests/smoke.json` as compact JSON text: "{}" when it cannot be read, an
/// object with the one key `invalid` when it is not JSON.
std::string read_smoke_spec(const std::filesystem::path& package_dir);

/// The report as one line of compact JSON, keys in alphabetical order.
std::string report_json(const std::vector<std::string>& errors,
                        const std::vector<std::string>& failures,
                        const std::optional<std::string>& screenshot);

/// Ends a test run once: takes the snapshot (when a screenshot was asked for), writes the
/// report and leaves the main loop. Does nothing outside test mode or when already ended.
void finish_test(AppWindow& window, std::vector<std::string> errors,
                 std::vector<std::string> failures);

/// Arms the one-shot watchdog that ends a run whose page never reports.
void arm_test_watchdog(const WeakWindow& weak, unsigned seconds = kTestWatchdogSeconds);

}  // namespace wendro::host::app
