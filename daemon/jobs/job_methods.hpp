#pragma once

#include "daemon/core/method_table.hpp"

namespace wendro::daemon::jobs {

/// Registers apps.generate, apps.mutate, jobs.cancel, mutation.accept and mutation.reject.
void register_job_methods(core::MethodTable& table);

}  // namespace wendro::daemon::jobs
