/*
 * Decides whether an app may be worked on, from the live jobs and the marks in the shared state,
 * and holds such a mark for a scope.
 */
#include "daemon/core/app_busy.hpp"

namespace wendro::daemon::core {

bool app_busy(const StateInner& inner, const std::string& app_id) {
  if (inner.busy_apps.count(app_id)) return true;
  for (const auto& [id, job] : inner.jobs) {
    if (job_state_is_live(job.state) && job.app_id == app_id) return true;
  }
  return false;
}

std::optional<AppBusyMark> AppBusyMark::claim(const StatePtr& state, const std::string& app_id) {
  {
    // Check and insert share one lock, so of two claims for an app only one gets a mark.
    auto inner = lock_state(*state);
    if (app_busy(*inner, app_id)) return std::nullopt;
    inner->busy_apps.insert(app_id);
  }
  return AppBusyMark(state, app_id);
}

AppBusyMark::AppBusyMark(StatePtr state, std::string app_id)
    : state_(std::move(state)), app_id_(std::move(app_id)) {}

AppBusyMark::AppBusyMark(AppBusyMark&& other) noexcept
    : state_(std::move(other.state_)), app_id_(std::move(other.app_id_)) {}

AppBusyMark::~AppBusyMark() {
  // A moved-from mark has no state left, so only the last holder erases the entry.
  if (!state_) return;
  auto inner = lock_state(*state_);
  inner->busy_apps.erase(app_id_);
}

}  // namespace wendro::daemon::core
