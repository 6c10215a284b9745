#pragma once

// The change job: a new version of an existing app made on a branch in a worktree of its own,
// committed, checked, shown in a preview window and, when the user accepts it, made current.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "daemon/backends/cancel_token.hpp"
#include "daemon/core/state.hpp"
#include "proto/manifest_helpers.hpp"
#include "proto/params.hpp"

namespace wendro::daemon::jobs {

/// What a stock rebuild changes about a change job: its base branch and that nobody is asked.
struct RebuildInfo {
  std::optional<std::string> base;
  bool rebuild = false;
  /// The Request lines of the user's versions a rebuild replaces, oldest first; the rebuilt
  /// version records them instead of its own request.
  std::vector<std::string> requests;
};

/// "{app id}-m{job id}" below the data directory's `staging`.
std::string change_work_dir(const core::State& state, const std::string& app_id,
                            std::uint64_t job_id);

asio::awaitable<void> mutation_task(core::StatePtr state, proto::AppInfo app,
                                    proto::MutateParams params, std::string request,
                                    backends::CancelToken token, std::uint64_t job_id,
                                    RebuildInfo rebuild);

/// The host token of the preview window that job `job_id` shows, when one is open; a window
/// frame's decision is taken only with it.
std::optional<std::string> preview_token(std::uint64_t job_id);

}  // namespace wendro::daemon::jobs
