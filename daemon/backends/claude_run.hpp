#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon/backends/api_stream.hpp"
#include "daemon/backends/backend_config.hpp"
#include "daemon/backends/cancel_token.hpp"
#include "daemon/backends/model_types.hpp"

namespace wendro::daemon::backends {

/// The argument vector of one non-interactive model run, program first.
std::vector<std::string> claude_run_argv(const std::string& program, const ModelRequest& request,
                                         const std::string& prompt_file);

/// What the output lines of a run have told so far.
struct CliRunState {
  std::optional<nlohmann::json> result;  ///< the last "result" line
};

/// Handles one output line: text deltas of the main conversation and rate-limit reports go to
/// `sink`, a result line is kept. Lines that are not JSON objects are skipped.
void handle_cli_line(CliRunState& state, std::string_view line, const ProgressSink& sink);

/// The reply of a successful result line (its own cost figure, not our price table).
ModelReply cli_reply_from_result(const nlohmann::json& result);

/// Why a run failed, from its result line (if any), its trimmed standard error and its exit
/// code (none when a signal ended it).
ModelError classify_cli_failure(const std::optional<nlohmann::json>& result,
                                std::string_view stderr_text, std::optional<int> exit_code,
                                int signal = 0);

/// One model round on Claude Code: the system prompt in a file of the backend's folder, the
/// user message on standard input, bounded by the run deadline and `cancel`.
RoundOutcome run_claude_code(const ModelRequest& request, std::uint64_t job_id,
                             const ClaudeCodeBackend& backend, const ProgressSink& sink,
                             const CancelToken& cancel);

}  // namespace wendro::daemon::backends
