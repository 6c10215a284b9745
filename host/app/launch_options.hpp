#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "host/app/host_messages.hpp"

namespace wendro::host::app {

inline constexpr std::string_view kUsage =
    "usage: wendro-host <package-dir> [--data-dir DIR] [--intent JSON] [--preview JOB] "
    "[--test --report FILE --screenshot FILE]";

/// An installed app, with the change menu.
struct NormalMode {};
/// A new version made by a change job, shown on a copy of the app's data.
struct PreviewMode {
  std::uint64_t job = 0;
};
/// A smoke-test run.
struct TestMode {
  std::filesystem::path report;
  std::optional<std::filesystem::path> screenshot;
};
using LaunchMode = std::variant<NormalMode, PreviewMode, TestMode>;

/// "Normal", "Preview(7)", "Test { report: "/r", screenshot: "/s" }" (screenshot none when
/// absent): the mode as the start-up log line shows it.
std::string describe_mode(const LaunchMode& mode);

/// The parsed command line of the app mode.
struct HostOptions {
  std::filesystem::path package_dir;
  std::optional<std::filesystem::path> data_dir;
  std::optional<Intent> intent;
  LaunchMode mode;
  /// The descriptor that holds the host token ("--token-fd FD"), passed by the daemon.
  std::optional<int> token_fd;
};

/// Reads the app-mode command line; `args` holds the arguments after the program name.
base::Result<HostOptions> parse_host_options(const std::vector<std::string>& args);

/// An unsigned 64-bit decimal number with one optional leading "+".
base::Result<std::uint64_t> parse_unsigned(std::string_view text);

}  // namespace wendro::host::app
