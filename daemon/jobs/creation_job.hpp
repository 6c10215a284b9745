#pragma once

// The creation job: the user's words become a new installed app, which is then launched.

#include <cstdint>
#include <string>

#include <asio/awaitable.hpp>

#include "daemon/backends/cancel_token.hpp"
#include "daemon/core/state.hpp"

namespace wendro::daemon::jobs {

/// The job's folder below the data directory's `staging`: "{app id}-{job id}".
std::string creation_staging_dir(const core::State& state, const std::string& app_id,
                                 std::uint64_t job_id);

asio::awaitable<void> generation_task(core::StatePtr state, std::uint64_t job_id,
                                      std::string request, std::string app_id,
                                      backends::CancelToken token);

}  // namespace wendro::daemon::jobs
