#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace wendro::daemon::core {

/// What a started `wendro-host` is for.
struct HostKind {
  enum class Kind { kApp, kTest, kPreview };
  Kind kind = Kind::kApp;
  std::uint64_t job = 0;  ///< the change job of a preview; 0 otherwise

  static HostKind app() { return {Kind::kApp, 0}; }
  static HostKind test() { return {Kind::kTest, 0}; }
  static HostKind preview(std::uint64_t job_id) { return {Kind::kPreview, job_id}; }

  /// A test run or a preview: a version the user has not taken yet.
  bool under_test() const { return kind != Kind::kApp; }
  bool operator==(const HostKind&) const = default;
};

/// The process that presented a started host's token: the host itself, as the daemon sees it.
struct HostProcess {
  int pid = 0;
  std::uint64_t start_time = 0;  ///< when it started, so a later process with its id is not it
};

/// One started host, under its host token in the state's host table.
struct HostEntry {
  HostKind kind;
  std::string app_id;
  std::string package_dir;
  std::string data_folder;
  bool builtin = false;
  /// Noted at the first `host.hello` with the token.
  std::optional<HostProcess> process = std::nullopt;
};

}  // namespace wendro::daemon::core
