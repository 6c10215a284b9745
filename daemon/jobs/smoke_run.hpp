#pragma once

// The checks of a new app version before anyone is offered it: the linter, a trial migration of
// a copy of the app's data, and the smoke test proper, `wendro-host --test` in a headless
// compositor.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/result.hpp"
#include "daemon/backends/model_error.hpp"
#include "daemon/core/state.hpp"
#include "proto/manifest.hpp"
#include "proto/manifest_helpers.hpp"

namespace wendro::daemon::jobs {

inline constexpr std::size_t kMaxReportBytes = 1024 * 1024;

struct SmokeReport {
  bool ok = false;
  std::vector<std::string> errors;
  std::vector<std::string> failures;
  std::optional<std::string> screenshot;
};

namespace check {
struct Passed {};
struct Refused { std::string message; };
struct Failed { backends::ModelError error; };
/// The daemon is stopping: the host under test was ended before it reported.
struct Stopped {};
}  // namespace check
using CheckOutcome = std::variant<check::Passed, check::Refused, check::Failed, check::Stopped>;

/// Reads the report leniently: every key optional, unknown keys ignored, a repeated key fails.
base::Result<SmokeReport> parse_smoke_report(std::string_view text);
/// The text of a failed report: up to three errors, then up to three failures.
std::string smoke_summary(const SmokeReport& report);

struct SmokeInputs {
  core::StatePtr state;
  proto::AppInfo app;
  std::uint64_t job_id = 0;
  std::string work_folder;
  std::string package_dir;
  std::string expected_id;
  proto::Manifest previous;
};

asio::awaitable<CheckOutcome> run_smoke_test(SmokeInputs in);

}  // namespace wendro::daemon::jobs
