/*
 * Carries one creation job from prompt to running app as a coroutine: a model round fills a
 * staging folder, the blocking pool installs that folder as an app, and the app is launched. Each
 * step starts only when the one before it succeeded, and an early end is recorded in the job table
 * as failed or cancelled. The staging folder is scratch space of this task, removed after a failed
 * round and after the install attempt, whether or not that worked.
 */
#include "daemon/jobs/creation_job.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/log.hpp"
#include "daemon/core/blocking_pool.hpp"
#include "daemon/core/event.hpp"
#include "daemon/jobs/job_table.hpp"
#include "daemon/jobs/model_call.hpp"
#include "daemon/jobs/prompt_assembly.hpp"
#include "daemon/registry/app_windows.hpp"
#include "daemon/registry/new_app_repo.hpp"

namespace wendro::daemon::jobs {
namespace {

std::string job_prefix(std::uint64_t id) { return "job " + std::to_string(id) + ": "; }

void fail(core::State& state, std::uint64_t id, const backends::ModelError& error) {
  base::log_line(job_prefix(id) + "failed: " + backends::backend_problem_text(error));
  update_job(state, id, change::Failed{error});
}

}  // namespace

// App "pad" and job 7 give "staging/pad-7"; the job id keeps two jobs for the same app id apart.
std::string creation_staging_dir(const core::State& state, const std::string& app_id,
                                 std::uint64_t job_id) {
  return state.data_path + "/staging/" + app_id + "-" + std::to_string(job_id);
}

asio::awaitable<void> generation_task(core::StatePtr state, std::uint64_t job_id,
                                      std::string request, std::string app_id,
                                      backends::CancelToken token) {
  auto system = system_prompt(state->prompts_path);
  if (!system) {
    fail(*state, job_id,
         failure_from_text("reading prompts from " + state->prompts_path + ": " +
                           system.error().to_string()));
    co_return;
  }
  const std::string staging = creation_staging_dir(*state, app_id, job_id);
  // create_directories accepts a folder that already exists, so leftover files would otherwise end
  // up in the new app.
  remove_dir_if_present(staging);
  std::error_code ec;
  std::filesystem::create_directories(staging, ec);
  if (ec) {
    fail(*state, job_id, failure_from_text(ec.message()));
    co_return;
  }

  ModelCall call{*system, create_message(request, app_id), state, staging, false, token, job_id};
  auto round = model_round(std::move(call));
  ModelCallResult result = co_await std::move(round);
  if (auto* error = std::get_if<backends::ModelError>(&result)) {
    remove_dir_if_present(staging);
    // Cancelling arrives as an error kind too, and is split off here so that the job doesn't end
    // as failed.
    if (error->kind == backends::ModelError::Kind::kCancelled) {
      base::log_line(job_prefix(job_id) + "cancelled");
      update_job(*state, job_id, change::Cancelled{});
    } else {
      fail(*state, job_id, *error);
    }
    co_return;
  }
  const ReplyOutcome& reply = std::get<ReplyOutcome>(result);
  update_job(*state, job_id, change::InstallingFileCleared{});
  std::string summary = reply.note ? *reply.note : "Created " + app_id;

  std::string apps_dir = state->user_apps_path;
  // Gives the error text, or nullopt on success. The captures are copies, so the work on the pool
  // reads nothing from the shared state.
  auto install = [apps_dir, staging, app_id, summary, request]() -> std::optional<std::string> {
    auto installed =
        registry::install_generated_app(apps_dir, staging, app_id, summary, request);
    if (!installed) return installed.error().to_string();
    return std::nullopt;
  };
  std::optional<std::string> install_error;
  try {
    install_error = co_await core::run_blocking(std::move(install));
  } catch (const std::exception& e) {
    // An exception becomes ordinary error text; leaving the coroutine here would skip both the
    // cleanup and the job's final update.
    install_error = e.what();
  }
  remove_dir_if_present(staging);
  if (install_error) {
    fail(*state, job_id, failure_from_text(*install_error));
    co_return;
  }
  base::log_line(job_prefix(job_id) + "installed " + app_id + ": " + summary);
  // The job is done before the launch is tried, so a launch error is only logged and the app stays
  // installed.
  update_job(*state, job_id, change::DoneWithMessage{summary});
  core::emit_event(*state, core::AppsChangedEvent{});
  auto launched = registry::launch_app(state, app_id);
  if (!launched) {
    base::log_line(job_prefix(job_id) + "launching " + app_id + ": " + launched.error().message);
  }
}

}  // namespace wendro::daemon::jobs
