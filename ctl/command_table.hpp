#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace wendro::ctl {

/// The text a run without a known command fails with.
inline constexpr std::string_view kUsage =
    "usage: wendroctl ping|apps|status|usage|jobs|launch ID|run REQUEST|cancel JOB|watch\n"
    "       wendroctl mutate ID KIND [TEXT]|accept JOB|reject JOB|history ID|rollback ID COMMIT";

/// What one run of the program does, decided from its arguments before the daemon is reached.
struct Plan {
  enum class Kind {
    kCall,     ///< one call whose result is printed
    kSandbox,  ///< one call whose result is the sandbox wrapper to replace the process with
    kWatch,    ///< the event stream
  };
  Kind kind = Kind::kCall;
  std::string method;
  /// The call's params; null for a call without them.
  nlohmann::json params;
  /// For kSandbox: the user's command words, appended to the wrapper.
  std::vector<std::string> command;
};

/// Where `plan_command` reads what a command needs besides its arguments.
struct PlanInputs {
  int in = 0;   ///< standard input, for the API key
  int err = 2;  ///< standard error, for the API key prompt
};

/// Maps the arguments after the program name to the call they make. Fails with the usage text
/// for an unknown command, "{command}: missing argument", the integer parser's message, and the
/// other argument faults, each before any connection is made.
base::Result<Plan> plan_command(const std::vector<std::string>& args, const PlanInputs& inputs);

}  // namespace wendro::ctl
