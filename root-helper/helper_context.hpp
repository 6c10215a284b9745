#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace wendro::root_helper {

/// Where the helper reads the computer's facts and finds its tools. On a real run the root is
/// empty (facts at their own paths) and tools run from their absolute paths; a test run puts
/// both under a folder of its own.
struct HelperContext {
  std::string root;       ///< prefix of every fact path ("" on a real run)
  std::string tools_dir;  ///< folder holding every tool ("" on a real run)
  uid_t caller = 0;       ///< the user who asked (PKEXEC_UID)

  /// A fact path such as "/etc/passwd" under the root.
  std::string fact(std::string_view path) const;
  /// A tool given by its absolute path, such as "/usr/sbin/useradd".
  std::string tool(std::string_view absolute) const;
};

/// A tool's exit that isn't 0 as an error: "{what} failed ({status})".
base::Status run_tool(const HelperContext& context, std::vector<std::string> argv,
                      std::string_view what, std::string_view input = {}, bool has_input = false);

/// A tool run whose standard output is captured (standard error passes through).
base::Result<std::string> tool_output(const HelperContext& context, std::vector<std::string> argv,
                                      std::string_view what);

/// The environment every tool gets: its own PATH, no questions from package scripts.
std::vector<std::string> tool_environment();

/// Creates a folder and its parents; the error names it.
base::Status make_folders(const std::string& path);

/// Wipes a secret's bytes before its memory is released.
void wipe(std::string& secret);

}  // namespace wendro::root_helper
