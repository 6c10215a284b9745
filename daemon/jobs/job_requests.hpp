#pragma once

// The entry points that start jobs and decide them: `apps.generate`, `apps.mutate`, the stock
// rebuild, `mutation.accept` / `mutation.reject`.

#include <cstdint>
#include <string>
#include <vector>

#include "daemon/core/event_records.hpp"
#include "daemon/core/state.hpp"
#include "daemon/jobs/change_job.hpp"
#include "proto/manifest_helpers.hpp"
#include "proto/jsonrpc.hpp"
#include "proto/params.hpp"

namespace wendro::daemon::jobs {

inline constexpr std::size_t kMaxRunRequestChars = 200;
inline constexpr std::size_t kMaxJobRequestChars = 300;

proto::RpcExpected<core::GenerateResult> start_generate(const core::StatePtr& state,
                                                        const proto::GenerateParams& params);
/// The common start of `apps.mutate` and the stock rebuild: checks, admission, the first event,
/// the log line and the change task.
proto::RpcExpected<std::uint64_t> start_change_job(const core::StatePtr& state,
                                                   const proto::AppInfo& app,
                                                   const proto::MutateParams& params,
                                                   const RebuildInfo& rebuild);
/// The registry's rebuild of the user's changes on a new stock version.
proto::RpcExpected<std::uint64_t> rebuild_on_stock(const core::StatePtr& state,
                                                   const proto::AppInfo& app,
                                                   const std::string& version,
                                                   const std::vector<std::string>& requests);
proto::RpcExpected<bool> decide_mutation(core::State& state, std::uint64_t id, bool accept);

/// The request text of a change job of this kind (before the 300-character cut).
std::string change_request_text(proto::JobKind kind, const std::string& text, bool rebuild);

}  // namespace wendro::daemon::jobs
