#pragma once

// The linter of a new app version: problems the runtime would refuse or break on, and warnings
// the user should know about. Reads the package, changes nothing.

#include <string>
#include <vector>

#include "proto/manifest.hpp"

namespace wendro::daemon::jobs {

inline constexpr std::size_t kMaxLintEntries = 12;

struct LintResult {
  std::vector<std::string> problems;
  std::vector<std::string> warnings;
};

/// Never fails: whatever it meets becomes a problem or is passed over.
LintResult lint_app(const std::string& folder, const std::string& expected_id,
                    const proto::Manifest& previous);

/// The package's files below `folder`, relative, in path order (component by component);
/// `.git` folders are not entered and links are listed, not followed.
std::vector<std::string> package_files(const std::string& folder);

}  // namespace wendro::daemon::jobs
