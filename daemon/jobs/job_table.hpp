#pragma once

// The daemon's job table: admitting a job (at most two live, one per app), its changes and
// their `job` events, cancelling, forgetting old finished jobs, and the usage gate.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "daemon/backends/cancel_token.hpp"
#include "daemon/backends/model_error.hpp"
#include "daemon/core/state.hpp"
#include "proto/jsonrpc.hpp"

namespace wendro::daemon::jobs {

inline constexpr std::size_t kMaxLiveJobs = 2;
inline constexpr std::size_t kKeptFinishedJobs = 10;

/// A new job's token, or none when the app already has a live job (whose id comes with it).
struct Admission {
  std::optional<backends::CancelToken> token;
  std::uint64_t id = 0;
};

proto::RpcExpected<Admission> start_job(core::State& state, const std::string& app_id,
                                        core::JobKind kind, const std::string& request,
                                        const std::optional<std::string>& name,
                                        const std::optional<std::string>& base_version);

// The changes a job goes through.
namespace change {
struct NoChange {};
struct Progress {
  std::uint64_t chars = 0;
  std::optional<std::string> name;
  std::vector<std::string> files;
  std::optional<std::string> current_file;
};
struct Warnings { std::vector<std::string> warnings; };
struct Testing { std::string version; };
struct Preview {};
struct Installing {};
struct InstallingFileCleared {};
struct DoneWithVersion { std::string version; };
struct DoneWithMessage { std::string message; };
struct Rejected { std::string message; };
struct Failed { backends::ModelError error; };
struct Cancelled {};
}  // namespace change

using JobChange = std::variant<change::NoChange, change::Progress, change::Warnings,
                               change::Testing, change::Preview, change::Installing,
                               change::InstallingFileCleared, change::DoneWithVersion,
                               change::DoneWithMessage, change::Rejected, change::Failed,
                               change::Cancelled>;

/// Applies the change, refreshes the elapsed time and broadcasts the job (after the lock).
void update_job(core::State& state, std::uint64_t id, JobChange change);

/// `jobs.cancel`: signals the live job's token; -32005 "no running job {id}" otherwise.
proto::RpcExpected<bool> cancel_job(core::State& state, std::uint64_t id);

/// Keeps the ten finished jobs with the highest ids.
void prune_finished_jobs(std::map<std::uint64_t, core::Job>& jobs);

/// -32008 while the plan usage is at or above the Settings limit.
std::optional<proto::RpcError> usage_gate(const core::State& state);

backends::ModelError failure_from_text(std::string text);
std::string outcome_text(const backends::ModelError& error);
/// Removes the path with all below it; failures are ignored.
void remove_dir_if_present(const std::string& path);

}  // namespace wendro::daemon::jobs
