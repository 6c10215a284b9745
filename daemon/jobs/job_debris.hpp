#pragma once

#include "daemon/core/state.hpp"

namespace wendro::daemon::jobs {

/// Removes what jobs of an earlier daemon run left behind (it stopped or crashed mid-job, or a
/// disk filled up): the work folders "{app id}-{n}" and "{app id}-m{n}" below the data
/// directory's `staging`, and the change worktrees and branches in every app's repository.
/// Only at start-up, before any job exists: job numbers start again at 1 and must meet none of
/// it. Logs one line when it removed anything; failures are logged and skipped.
void clear_job_debris(const core::StatePtr& state);

}  // namespace wendro::daemon::jobs
