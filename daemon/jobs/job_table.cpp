#include "daemon/jobs/job_table.hpp"

#include <cmath>
#include <filesystem>

#include "daemon/core/event.hpp"

namespace wendro::daemon::jobs {

proto::RpcExpected<Admission> start_job(core::State& state, const std::string& app_id,
                                        core::JobKind kind, const std::string& request,
                                        const std::optional<std::string>& name,
                                        const std::optional<std::string>& base_version) {
  auto inner = core::lock_state(state);
  std::size_t live = 0;
  for (const auto& [id, job] : inner->jobs) {
    if (!core::job_state_is_live(job.state)) continue;
    if (job.app_id == app_id) return Admission{std::nullopt, id};
    ++live;
  }
  if (live >= kMaxLiveJobs) {
    return proto::rpc_error(proto::kTooManyJobs,
                            std::to_string(kMaxLiveJobs) +
                                " apps are already being created or changed; wait or cancel one");
  }
  std::uint64_t id = inner->next_job_id++;
  backends::CancelToken token;
  inner->job_cancel.insert_or_assign(id, token);
  inner->job_started.insert_or_assign(id, std::chrono::steady_clock::now());
  core::Job job;
  job.id = id;
  job.request = request;
  job.app_id = app_id;
  job.kind = kind;
  job.name = name;
  job.base_version = base_version;
  inner->jobs.insert_or_assign(id, std::move(job));
  return Admission{token, id};
}

namespace {

void apply_change(core::Job& job, JobChange& c) {
  using core::JobState;
  std::visit(
      [&](auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, change::Progress>) {
          job.chars = v.chars;
          if (v.name) job.name = v.name;
          job.files = v.files;
          job.current_file = v.current_file;
        } else if constexpr (std::is_same_v<T, change::Warnings>) {
          job.warnings = v.warnings;
        } else if constexpr (std::is_same_v<T, change::Testing>) {
          job.state = JobState::kTesting;
          job.current_file.reset();
          job.new_version = v.version;
        } else if constexpr (std::is_same_v<T, change::Preview>) {
          job.state = JobState::kPreview;
        } else if constexpr (std::is_same_v<T, change::Installing>) {
          job.state = JobState::kInstalling;
        } else if constexpr (std::is_same_v<T, change::InstallingFileCleared>) {
          job.state = JobState::kInstalling;
          job.current_file.reset();
        } else if constexpr (std::is_same_v<T, change::DoneWithVersion>) {
          job.state = JobState::kDone;
          job.current_file.reset();
          job.new_version = v.version;
        } else if constexpr (std::is_same_v<T, change::DoneWithMessage>) {
          job.state = JobState::kDone;
          job.current_file.reset();
          job.message = v.message;
        } else if constexpr (std::is_same_v<T, change::Rejected>) {
          job.state = JobState::kRejected;
          job.current_file.reset();
          job.message = v.message;
        } else if constexpr (std::is_same_v<T, change::Failed>) {
          job.state = JobState::kFailed;
          job.current_file.reset();
          job.message = backends::backend_problem_text(v.error);
        } else if constexpr (std::is_same_v<T, change::Cancelled>) {
          job.state = JobState::kCancelled;
          job.current_file.reset();
          job.message = "Cancelled";
        }
      },
      c);
}

}  // namespace

void update_job(core::State& state, std::uint64_t id, JobChange c) {
  core::Job copy;
  {
    auto inner = core::lock_state(state);
    auto it = inner->jobs.find(id);
    if (it == inner->jobs.end()) return;
    apply_change(it->second, c);
    if (auto started = inner->job_started.find(id); started != inner->job_started.end()) {
      it->second.elapsed_ms = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                started->second)
              .count());
    }
    copy = it->second;
    if (!core::job_state_is_live(copy.state)) {
      inner->job_cancel.erase(id);
      inner->job_started.erase(id);
      prune_finished_jobs(inner->jobs);
    }
  }
  core::emit_event(state, core::JobEvent{std::move(copy)});
}

proto::RpcExpected<bool> cancel_job(core::State& state, std::uint64_t id) {
  auto inner = core::lock_state(state);
  auto it = inner->job_cancel.find(id);
  if (it == inner->job_cancel.end()) {
    return proto::rpc_error(proto::kNoSuchJob, "no running job " + std::to_string(id));
  }
  it->second.cancel();
  return true;
}

void prune_finished_jobs(std::map<std::uint64_t, core::Job>& jobs) {
  std::vector<std::uint64_t> finished;
  for (const auto& [id, job] : jobs) {
    if (!core::job_state_is_live(job.state)) finished.push_back(id);
  }
  for (std::size_t i = 0; i + kKeptFinishedJobs < finished.size(); ++i) jobs.erase(finished[i]);
}

std::optional<proto::RpcError> usage_gate(const core::State& state) {
  auto inner = core::lock_state(state);
  double limit = inner->settings.pause_above;
  if (limit >= 1.0) return std::nullopt;
  const auto& limits = inner->usage.limits;
  if (!limits || !limits->is_object()) return std::nullopt;
  auto windows = limits->find("unifiedWindows");
  if (windows == limits->end() || !windows->is_object()) return std::nullopt;
  // nlohmann's objects iterate in ascending key order.
  for (const auto& [name, window] : windows->items()) {
    double used = 0;
    if (window.is_object()) {
      auto u = window.find("utilization");
      if (u != window.end() && u->is_number()) used = u->get<double>();
    }
    if (used >= limit) {
      std::string shown = name == "five_hour" ? "5-hour" : name == "seven_day" ? "weekly" : name;
      auto pct = [](double v) { return std::to_string(static_cast<long long>(std::llround(v * 100))); };
      return proto::rpc_error(proto::kPausedByUsage,
                              "paused: " + shown + " plan usage is " + pct(used) +
                                  "% (Settings pauses new apps at " + pct(limit) + "%)");
    }
  }
  return std::nullopt;
}

backends::ModelError failure_from_text(std::string text) {
  return backends::ModelError::other(std::move(text));
}

std::string outcome_text(const backends::ModelError& error) {
  return backends::backend_problem_text(error);
}

void remove_dir_if_present(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace wendro::daemon::jobs
