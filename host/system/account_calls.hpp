#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace wendro::host::system {

/// The outcome of an account job: success, or an error whose message is the one line shown to
/// the user.
using JobOutcome = base::Status;
using JobDone = std::function<void(JobOutcome)>;

/// The user's message for a failed busctl call, from its standard error.
std::string busctl_failure_message(std::string_view stderr_text);

/// Runs `busctl --system --allow-interactive-authorization=yes call` with the six texts, so
/// the authentication agent may ask for a password. The reply as busctl prints it.
base::Result<std::string> busctl_call(const std::string& bus, const std::string& object,
                                      const std::string& interface, const std::string& method,
                                      const std::string& signature, const std::string& value);

/// Finds the user's AccountsService object and calls "SetRealName" or "SetIconFile" on it.
/// Blocks (also while the password dialog is open): call it off the main thread.
JobOutcome set_account_property(const std::string& user, const std::string& method,
                                const std::string& value);

/// Overwrites a secret's bytes before its memory is given back.
void wipe_secret(std::string& secret);

/// Removes every leading "root-helper: " from a helper's message.
std::string strip_helper_prefix(std::string message);

/// Runs the root helper with `args` and `input`, collects its lines and calls `done` on the
/// main loop once with its outcome.
void run_helper_job(const std::vector<std::string>& args, std::optional<std::string> input,
                    JobDone done);

/// Runs blocking `work` on a thread of its own and calls `done` with its outcome on the main
/// loop ("failed" when the work ends without one).
void run_account_call(std::function<JobOutcome()> work, JobDone done);

}  // namespace wendro::host::system
